/*
 * Feeds rendered audio to libFLAC through a ring of fixed blocks shared by two threads. output
 * converts the samples and fills the slot behind the waiting ones, encode_blocks takes the one at
 * head_, and the library's callbacks bring the encoded bytes back to write_encoded. While the
 * thread runs, head_, queued_ and stopping_ are touched only under lock_; the samples need no
 * lock, since a slot belongs to one side at a time. Failures on the encoder thread are kept in
 * atomics until output or close reports them. close joins the thread before finishing the stream,
 * and the descriptor outlives both.
 */
#include "output/FlacWriter.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Message.h"
#include "output/SampleConversion.h"
#include "platform/Descriptor.h"

namespace melvanor::output {

using namespace common;

namespace {

// The encoder's compression level: libFLAC's fast end, which keeps the cost of
// encoding a small part of a render while still roughly halving the size of the audio.
constexpr unsigned kCompressionLevel = 0;
// Seek points every ten seconds of audio, for up to two hours (13 KB in the file); the
// points a shorter run does not reach become placeholders at close.
constexpr unsigned kSeekPointSeconds = 10;
// At one point per ten seconds, 360 points cover an hour.
constexpr unsigned kSeekPoints = 2 * 360;
// Frames converted and handed to the encoder at a time, and blocks that may wait.
constexpr int32_t kChunkFrames = 4096;
// Eight blocks hold 32768 frames, about 0.74 seconds at 44100 Hz; when all are waiting, output
// blocks until the encoder frees one.
constexpr size_t kQueuedBlocks = 8;

FlacWriter* writer_of(void* client) { return static_cast<FlacWriter*>(client); }

// The fatal status makes the running libFLAC call fail, which is how encode_blocks learns of a
// write error.
FLAC__StreamEncoderWriteStatus write_callback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t, uint32_t, void* client) {
  return writer_of(client)->write_encoded(buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                         : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_callback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  return writer_of(client)->seek_to(offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                            : FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
}

FLAC__StreamEncoderTellStatus tell_callback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  uint64_t at = 0;
  if (!writer_of(client)->tell(at)) return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
  *offset = at;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Turns the seek points past the end of the stream (libFLAC leaves them with no frame)
// into placeholders, so no reader takes them for positions in the audio.
void mark_unused_seek_points(const char* path) {
  FLAC__Metadata_SimpleIterator* it = FLAC__metadata_simple_iterator_new();
  if (it == nullptr) return;
  if (FLAC__metadata_simple_iterator_init(it, path, false, true)) {
    do {
      // In a do-while loop, continue jumps to the condition, so this still advances to the next
      // metadata block.
      if (FLAC__metadata_simple_iterator_get_block_type(it) != FLAC__METADATA_TYPE_SEEKTABLE) continue;
      FLAC__StreamMetadata* block = FLAC__metadata_simple_iterator_get_block(it);
      if (block == nullptr) break;
      FLAC__StreamMetadata_SeekTable& table = block->data.seek_table;
      bool changed = false;
      for (uint32_t i = 0; i < table.num_points; ++i) {
        // No frame was recorded for such a point. At 44100 Hz a 25-second run has 1102500 samples,
        // so the points at 0, 441000 and 882000 are kept and those from 1323000 on become
        // placeholders.
        if (table.points[i].frame_samples == 0 &&
            table.points[i].sample_number != FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER) {
          table.points[i] = {FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER, 0, 0};
          changed = true;
        }
      }
      // The table keeps its size, so the block is overwritten in place and the audio after it does
      // not move.
      if (changed) FLAC__metadata_simple_iterator_set_block(it, block, false);
      FLAC__metadata_object_delete(block);
      break;
    } while (FLAC__metadata_simple_iterator_next(it));
  }
  FLAC__metadata_simple_iterator_delete(it);
}

}  // namespace

struct FlacWriter::Encoder {
  FLAC__StreamEncoder* stream = nullptr;
  FLAC__StreamMetadata* seek_table = nullptr;

  // libFLAC keeps pointers to the metadata it was given rather than copies, so the seek table must
  // live until the stream is deleted.
  ~Encoder() {
    if (stream != nullptr) FLAC__stream_encoder_delete(stream);
    if (seek_table != nullptr) FLAC__metadata_object_delete(seek_table);
  }
};

FlacWriter::FlacWriter()
    : FileOutputMode("FLAC file", kFlacWriterId, 44100, ENC_16BIT | ENC_SIGNED, "output.flac") {}

// Destroying a std::thread that is still joinable terminates the program, so the thread is joined
// here if close has not done it.
FlacWriter::~FlacWriter() { stop_encoder_thread(); }

int32_t FlacWriter::open() {
  // Checked before open_file, which would truncate an existing file.
  if (encoding & (ENC_ULAW | ENC_ALAW)) {
    message(MessageKind::Error, MessageLevel::Normal, "FLAC files hold linear samples only, not %s",
            (encoding & ENC_ULAW) ? "mu-law" : "A-law");
    return -1;
  }
  // FLAC samples are signed and have no byte order of their own.
  encoding &= ~ENC_BYTESWAP;
  // output reads the converted samples back as int16_t or int8_t, so the conversion has to produce
  // signed values, for 8 bits too.
  encoding |= ENC_SIGNED;
  if (!open_file()) return -1;

  auto encoder = std::make_unique<Encoder>();
  encoder->stream = FLAC__stream_encoder_new();
  if (encoder->stream == nullptr) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: Can't make a FLAC encoder", file_name.c_str());
    abandon();
    return -1;
  }
  FLAC__StreamEncoder* stream = encoder->stream;
  FLAC__stream_encoder_set_channels(stream, static_cast<uint32_t>(channels()));
  FLAC__stream_encoder_set_bits_per_sample(stream, (encoding & ENC_16BIT) ? 16 : 8);
  FLAC__stream_encoder_set_sample_rate(stream, static_cast<uint32_t>(rate));
  FLAC__stream_encoder_set_compression_level(stream, kCompressionLevel);

  const bool seekable = !writing_to_stdout();
  if (seekable) {
    encoder->seek_table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    // Counted in sample frames: at 44100 Hz the points lie 441000 apart, the last one (i = 719) at
    // 317079000.
    const uint64_t spacing = static_cast<uint64_t>(rate) * kSeekPointSeconds;
    bool made = encoder->seek_table != nullptr;
    for (unsigned i = 0; made && i < kSeekPoints; ++i) {
      made = FLAC__metadata_object_seektable_template_append_point(encoder->seek_table, i * spacing);
    }
    if (made) {
      FLAC__StreamMetadata* blocks[] = {encoder->seek_table};
      made = FLAC__stream_encoder_set_metadata(stream, blocks, 1);
    }
    if (!made) {
      message(MessageKind::Error, MessageLevel::Normal, "%s: Can't make a FLAC seek table", file_name.c_str());
      abandon();
      return -1;
    }
  }

  encoder_ = std::move(encoder);
  // Initialisation already writes the stream header through write_callback, on this thread.
  // Without the seek and tell callbacks libFLAC cannot go back, so standard output gets a stream
  // that is never revised.
  const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
      stream, write_callback, seekable ? seek_callback : nullptr, seekable ? tell_callback : nullptr, nullptr, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    report_pending_error();  // a failed write of the stream header
    if (!write_failed()) {
      message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name.c_str(),
              FLAC__StreamEncoderInitStatusString[status]);
    }
    encoder_.reset();
    abandon();
    return -1;
  }
  blocks_.assign(kQueuedBlocks, Block{});
  // Allocated once for the largest chunk and the current channel count, so output can fill any
  // slot without resizing it.
  for (Block& block : blocks_) block.samples.assign(static_cast<size_t>(kChunkFrames) * channels(), 0);
  head_ = queued_ = 0;
  stopping_ = false;
  pending_error_ = 0;
  encoder_failed_ = false;
  // Started last: the thread uses the ring, the flags and the encoder without further setup.
  thread_ = std::thread([this] { encode_blocks(); });
  return 0;
}

void FlacWriter::encode_blocks() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    block_queued_.wait(hold, [this] { return queued_ > 0 || stopping_; });
    // Stopping alone does not end the loop: with three blocks still queued, all three are
    // processed before the thread returns.
    if (queued_ == 0) return;
    Block& block = blocks_[head_];
    // Encoding runs unlocked so output can queue meanwhile. This slot still counts in queued_, so
    // output cannot pick it for new samples.
    hold.unlock();
    // After a failure the remaining blocks are taken off the ring without being encoded; otherwise
    // output would wait forever for a free slot.
    const bool ok = encoder_failed_ ||
                    FLAC__stream_encoder_process_interleaved(encoder_->stream, block.samples.data(), block.frames);
    if (!ok) encoder_failed_ = true;
    hold.lock();
    head_ = (head_ + 1) % blocks_.size();
    --queued_;
    block_done_.notify_one();
  }
}

void FlacWriter::stop_encoder_thread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so the change cannot fall between the thread's check of its condition and
    // its going to sleep, which would lose the wakeup.
    stopping_ = true;
  }
  block_queued_.notify_one();
  thread_.join();
}

void FlacWriter::report_pending_error() {
  if (write_failed()) return;
  // A failed write also makes the encoder fail, so the errno is tried first: it names the actual
  // cause. A failure inside the encoder has no errno, and EIO takes its place.
  if (const int error = pending_error_.load(); error != 0) {
    report_failure(error);
  } else if (encoder_failed_ && encoder_ != nullptr) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name.c_str(),
            FLAC__stream_encoder_get_resolved_state_string(encoder_->stream));
    report_failure(EIO);
  }
}

bool FlacWriter::write_encoded(const void* data, size_t size) {
  if (fd == -1 || pending_error_.load() != 0) return false;
  // Not through write_bytes, which reports a failure at once: messages may only come
  // from the main thread, so the error waits for it.
  if (const int error = platform::write_all(fd, data, size); error != 0) {
    pending_error_ = error;
    return false;
  }
  data_bytes_ += size;
  return true;
}

bool FlacWriter::seek_to(uint64_t offset) {
  if (fd == -1 || write_failed()) return false;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool FlacWriter::tell(uint64_t& offset) {
  if (fd == -1) return false;
  // A zero move only asks for the position; it fails on a pipe, which has none.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  offset = static_cast<uint64_t>(at);
  return true;
}

void FlacWriter::output(int32_t* buffer, int32_t frames) {
  // Comes before the guard, so an error from the encoder thread is reported and stops this very
  // call.
  report_pending_error();
  if (fd == -1 || encoder_ == nullptr || write_failed() || frames <= 0) return;
  const int32_t ch = channels();
  const bool wide = (encoding & ENC_16BIT) != 0;
  for (int32_t done = 0; done < frames;) {
    // 10000 frames go out as 4096, 4096 and 1808.
    const int32_t n = std::min(kChunkFrames, frames - done);
    int32_t* source = buffer + static_cast<int64_t>(done) * ch;
    // The same conversion as the other writers', then widened for the encoder.
    convert_samples(source, n * ch, encoding, ch);
    std::unique_lock<std::mutex> hold(lock_);
    block_done_.wait(hold, [this] { return queued_ < blocks_.size(); });
    // The slot stays right after unlocking, because the encoder raises head_ and lowers queued_
    // together. With head_ 6 and queued_ 5 it is 11 % 8 = 3; one finished block later, 7 + 4 gives
    // 3 again.
    Block& block = blocks_[(head_ + queued_) % blocks_.size()];
    hold.unlock();
    if (wide) {
      const auto* converted = reinterpret_cast<const int16_t*>(source);
      for (int32_t i = 0; i < n * ch; ++i) block.samples[i] = converted[i];
    } else {
      const auto* converted = reinterpret_cast<const int8_t*>(source);
      for (int32_t i = 0; i < n * ch; ++i) block.samples[i] = converted[i];
    }
    block.frames = static_cast<uint32_t>(n);
    hold.lock();
    // Only now does the slot become visible to the encoder, with samples and frame count complete.
    ++queued_;
    hold.unlock();
    block_queued_.notify_one();
    done += n;
  }
}

void FlacWriter::close() {
  // Taken now, because closing sets fd to -1 and the answer would be lost.
  const bool to_file = fd != -1 && !writing_to_stdout();
  bool finished = false;
  if (encoder_ != nullptr) {
    // The join drains the queue and leaves the encoder to this thread alone; finishing earlier
    // would cut off waiting blocks.
    stop_encoder_thread();
    // Encodes what is left and, for a file, seeks back to fill in the stream's length,
    // MD5 sum and seek table.
    if (pending_error_.load() == 0 && !encoder_failed_) finished = FLAC__stream_encoder_finish(encoder_->stream);
    report_pending_error();
    finished = finished && !write_failed();
    // Released while fd is still open, since the encoder's callbacks use it.
    encoder_.reset();
  }
  FileOutputMode::close();
  // Reopens the file by its name, so it must wait until the descriptor is closed and the seek
  // table written.
  if (to_file && finished) mark_unused_seek_points(file_name.c_str());
}

FlacWriter& flac_writer() {
  static FlacWriter mode;
  return mode;
}

}  // namespace melvanor::output
