#pragma once
// Output mode 'f': FLAC files through libFLAC's stream encoder, 16-bit or 8-bit linear,
// mono or stereo, at any output rate. To a file the stream's total sample count, MD5
// sum and seek table are filled in at close; to standard output the stream is written
// straight through without them.
//
// Encoding costs about as much as rendering, so it runs on a thread of its own: output
// converts each block as the other writers do and queues it; the encoder thread
// encodes and writes. A write error found there is reported by the main thread at the
// next block or at close.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output/FileOutputMode.h"

namespace melvanor::output {

constexpr char kFlacWriterId = 'f';

class FlacWriter final : public FileOutputMode {
 public:
  FlacWriter();
  ~FlacWriter() override;

  int32_t open() override;
  void close() override;
  void output(int32_t* buffer, int32_t frames) override;

  // Called by the encoder's callbacks (on the encoder thread, or on the main thread
  // while it opens and finishes the stream).
  bool write_encoded(const void* data, size_t size);
  bool seek_to(uint64_t offset);
  bool tell(uint64_t& offset);

 private:
  struct Encoder;
  struct Block {
    std::vector<int32_t> samples;
    uint32_t frames = 0;
  };

  void encode_blocks();
  void stop_encoder_thread();
  void report_pending_error();

  std::unique_ptr<Encoder> encoder_;
  std::vector<Block> blocks_;  // a ring: [head_, head_ + queued_) wait for the encoder
  size_t head_ = 0;
  size_t queued_ = 0;
  bool stopping_ = false;
  std::mutex lock_;
  std::condition_variable block_queued_;
  std::condition_variable block_done_;
  std::thread thread_;
  std::atomic<int> pending_error_{0};  // errno of a failed write, 0 when none
  std::atomic<bool> encoder_failed_{false};
};

FlacWriter& flac_writer();

}  // namespace melvanor::output
