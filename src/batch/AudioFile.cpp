/*
 * Reads the layout of WAVE, Sun audio and AIFF files from their first bytes, then measures, scales
 * or renames them through positioned reads and writes. parse_audio_header picks a parser by the
 * magic; open_with_layout feeds it the head of the file and hands its caller an open descriptor.
 * Measuring streams the data area in blocks through a SampleMeter, while FLAC files go through
 * libFLAC callbacks that fill the same figures. Scaling rewrites blocks where they lie, and
 * renaming either overwrites the name or builds a copy that replaces the file. Functions report
 * failure by their return value and a text in `error`, and close the descriptor on each way out.
 */
#include "batch/AudioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include <FLAC/stream_decoder.h>

#include "io/ByteReader.h"

namespace melvanor::batch {

namespace {

// A length field with this value means "not known" in all three parsers; the data is then taken to
// run to the end of the file.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;
// Must stay even: the block loops restart decoding at each block's first byte, so a 16-bit sample
// may not straddle two blocks.
constexpr size_t kBlockBytes = 1 << 20;

// The array type admits just four-character literals (plus the terminator). The four bytes are
// consumed even when they do not match.
bool tag_is(io::ByteReader& r, const char (&tag)[5]) {
  uint8_t got[4];
  r.bytes(got);
  return !r.failed() && std::memcmp(got, tag, 4) == 0;
}

// The data runs as far as the length says, or to the end of the file when the length
// is unknown or longer than the file (a writer that was stopped).
uint64_t data_extent(uint64_t offset, uint64_t length, uint64_t file_size, bool unknown) {
  // Keeps the subtraction below from wrapping. With offset 44 and a file of 1044 bytes, a claimed
  // length of 5000 is cut to 1000.
  if (offset > file_size) return 0;
  const uint64_t available = file_size - offset;
  return unknown ? available : std::min(length, available);
}

// Later divisions rest on this: AudioLayout::frames() divides by the channel count and the
// duration divides by the rate, so neither may be zero.
bool plausible(const AudioLayout& a) { return a.channels >= 1 && a.channels <= 16 && a.rate >= 1; }

// Walks the chunks from just after the magic. The first "data" chunk ends the walk, so "fmt " has
// to come before it; chunks with other names are stepped over.
std::optional<AudioLayout> parse_wave(io::ByteReader& r, uint64_t file_size) {
  r.skip(4);
  if (!tag_is(r, "WAVE")) return std::nullopt;
  AudioLayout a;
  bool format_seen = false;
  while (r.remaining() >= 8) {
    uint8_t id[4];
    r.bytes(id);
    const uint32_t size = r.u32le();
    const size_t body = r.position();
    if (std::memcmp(id, "fmt ", 4) == 0) {
      const uint16_t tag = r.u16le();
      a.channels = r.u16le();
      // Clamped before the cast, so a huge unsigned rate cannot turn negative.
      a.rate = static_cast<int32_t>(std::min<uint32_t>(r.u32le(), INT32_MAX));
      // Skips the byte rate (4) and the block alignment (2), which are not checked against the
      // other fields.
      r.skip(6);
      const uint16_t bits = r.u16le();
      // One check after the whole group of reads is enough, since no value read above is used for
      // a decision before it. A chunk under 16 bytes would have lent bytes of the next chunk to
      // these fields.
      if (r.failed() || size < 16) return std::nullopt;
      if (tag == 1 && bits == 16)
        a.coding = SampleCoding::Signed16Le;
      else if (tag == 1 && bits == 8)
        a.coding = SampleCoding::Unsigned8;
      else if (tag == 7 && bits == 8)
        a.coding = SampleCoding::MuLaw;
      else if (tag == 6 && bits == 8)
        a.coding = SampleCoding::ALaw;
      else
        return std::nullopt;
      format_seen = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!format_seen || !plausible(a) || body > file_size) return std::nullopt;
      a.data_offset = body;
      a.data_bytes = data_extent(body, size, file_size, size == kUnknownLength);
      return a;
    }
    // Chunks are word-aligned; a size that runs past what was read ends the search.
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    // The limit is the head that was read, not the file, so a data chunk that starts beyond the
    // first 64 KiB is not found. The sum is made in 64 bits and cannot wrap: body 20 with size 5
    // gives 26, pad byte included.
    if (next > r.size()) return std::nullopt;
    r.seek(static_cast<size_t>(next));
  }
  return std::nullopt;
}

// The magic is already consumed, so five big-endian words remain of the fixed 24-byte header; an
// offset below 24 would place samples inside it.
std::optional<AudioLayout> parse_au(io::ByteReader& r, uint64_t file_size) {
  const uint32_t offset = r.u32be();
  const uint32_t length = r.u32be();
  const uint32_t code = r.u32be();
  const uint32_t rate = r.u32be();
  const uint32_t channels = r.u32be();
  if (r.failed() || offset < 24) return std::nullopt;
  AudioLayout a;
  switch (code) {
    case 1: a.coding = SampleCoding::MuLaw; break;
    case 2: a.coding = SampleCoding::Signed8; break;
    case 3: a.coding = SampleCoding::Signed16Be; break;
    case 27: a.coding = SampleCoding::ALaw; break;
    default: return std::nullopt;
  }
  a.rate = static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX));
  // Any cap above the 16 that plausible() allows would do: it keeps a huge count from turning
  // negative in the cast, and the layout is still refused.
  a.channels = static_cast<int32_t>(std::min<uint32_t>(channels, 1000));
  if (!plausible(a) || offset > file_size) return std::nullopt;
  a.data_offset = offset;
  a.data_bytes = data_extent(offset, length, file_size, length == kUnknownLength);
  return a;
}

// An 80-bit extended number (sign and exponent, 64-bit significand) as a rate.
int32_t extended_to_rate(io::ByteReader& r) {
  const uint16_t sign_exponent = r.u16be();
  const uint64_t high = r.u32be();
  const uint64_t low = r.u32be();
  // Zero stands for "no usable rate" (negative, below 1 or too large); plausible() then refuses
  // the layout once the sound chunk is reached.
  if (sign_exponent & 0x8000) return 0;
  // The significand is an integer with 63 fraction bits, hence the further -63. For 44100 the
  // exponent field is 16398 and the top 16 bits hold 44100, so the scale is 2^-48 and the result
  // is exactly 44100.
  const double value = std::ldexp(static_cast<double>(high << 32 | low), static_cast<int>(sign_exponent) - 16383 - 63);
  return value >= 1 && value < INT32_MAX ? static_cast<int32_t>(value + 0.5) : 0;
}

// Same walk as parse_wave with big-endian sizes. The sound chunk ends it, so the common chunk must
// have been seen by then.
std::optional<AudioLayout> parse_aiff(io::ByteReader& r, uint64_t file_size) {
  r.skip(4);
  if (!tag_is(r, "AIFF")) return std::nullopt;
  AudioLayout a;
  bool common_seen = false;
  while (r.remaining() >= 8) {
    uint8_t id[4];
    r.bytes(id);
    const uint32_t size = r.u32be();
    const size_t body = r.position();
    if (std::memcmp(id, "COMM", 4) == 0) {
      a.channels = r.u16be();
      r.skip(4);  // frames
      const uint16_t bits = r.u16be();
      a.rate = extended_to_rate(r);
      // 18 bytes are what the reads above consume: 2 + 4 + 2 + 10.
      if (r.failed() || size < 18) return std::nullopt;
      if (bits == 16)
        a.coding = SampleCoding::Signed16Be;
      else if (bits == 8)
        a.coding = SampleCoding::Signed8;
      else
        return std::nullopt;
      common_seen = true;
    } else if (std::memcmp(id, "SSND", 4) == 0) {
      const uint32_t skip = r.u32be();
      r.skip(4);  // block size
      if (r.failed() || !common_seen || !plausible(a) || size < 8) return std::nullopt;
      // The samples start after the chunk's two 4-byte fields plus the offset stored in the first
      // of them; the addition is 64-bit, so a large offset is caught by the next check instead of
      // wrapping.
      a.data_offset = static_cast<uint64_t>(r.position()) + skip;
      if (a.data_offset > file_size) return std::nullopt;
      // The chunk size counts the two fields and the skipped bytes. A size of 1008 with an offset
      // of 100 leaves 900; an offset beyond the chunk is clamped, leaving 0 rather than wrapping.
      a.data_bytes = data_extent(a.data_offset, size - 8 - std::min<uint32_t>(skip, size - 8), file_size,
                                 size == kUnknownLength);
      return a;
    }
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    if (next > r.size()) return std::nullopt;
    r.seek(static_cast<size_t>(next));
  }
  return std::nullopt;
}

// Codes are stored inverted. 0x00 becomes 0xFF: (120 + 132) << 7 is 32256, less 132 gives 32124,
// and the set sign bit makes it -32124. 0xFF decodes to 0.
int32_t mu_law_value(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int32_t magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

// Alternate bits are stored inverted, and a set sign bit means positive here. Code 0xAA becomes
// 0xFF: (240 + 264) << 6 is 32256. The smallest magnitude is 8, so no code decodes to zero.
int32_t a_law_value(uint8_t code) {
  const uint8_t a = code ^ 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int32_t segment = (a & 0x70) >> 4;
  if (segment == 0)
    t += 8;
  else
    t = (t + 0x108) << (segment - 1);
  return (a & 0x80) ? t : -t;
}

// 16-bit-scale value of one sample and whether it sits at its coding's extreme.
struct Decoded {
  // The flag is separate because the top of a coding need not be 32767 on this scale: unsigned
  // 8-bit 255 gives 127 * 256 = 32512 and still counts as clipped.
  int32_t value;
  bool extreme;
};

inline Decoded decode(SampleCoding coding, const uint8_t* p) {
  switch (coding) {
    case SampleCoding::Unsigned8: return {(p[0] - 128) * 256, p[0] == 0 || p[0] == 255};
    case SampleCoding::Signed8: {
      const int32_t v = static_cast<int8_t>(p[0]);
      return {v * 256, v == -128 || v == 127};
    }
    case SampleCoding::Signed16Le: {
      // The cast to 16 bits restores the sign, since the bytes are combined as a non-negative int.
      const int32_t v = static_cast<int16_t>(p[0] | p[1] << 8);
      return {v, v == -32768 || v == 32767};
    }
    case SampleCoding::Signed16Be: {
      const int32_t v = static_cast<int16_t>(p[0] << 8 | p[1]);
      return {v, v == -32768 || v == 32767};
    }
    case SampleCoding::MuLaw: {
      const int32_t v = mu_law_value(p[0]);
      // The largest magnitudes mu_law_value can return; they must change together with it. The
      // A-law case below pairs with a_law_value in the same way.
      return {v, v == 32124 || v == -32124};
    }
    case SampleCoding::ALaw: {
      const int32_t v = a_law_value(p[0]);
      return {v, v == 32256 || v == -32256};
    }
  }
  return {0, false};
}

// Returns true at the end of the file too, with `got` below `size`; callers that need the full
// amount must compare. pread leaves the descriptor's file position alone, so offsets are given on
// each call.
bool read_fully(int fd, uint8_t* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool write_fully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads errno, so it has to run before close() or another call that may change it.
std::string failure(const std::string& path) { return path + ": " + std::strerror(errno); }

// What the FLAC decoder's callbacks collect.
struct FlacMeasure {
  AudioFigures figures;
  bool failed = false;
};

// libFLAC calls this once per decoded frame, with one buffer per channel. The block size counts
// samples per channel, so it adds straight to the frame total.
FLAC__StreamDecoderWriteStatus flac_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto& m = *static_cast<FlacMeasure*>(data);
  const uint32_t bits = frame->header.bits_per_sample;
  // More than 16 bits would make the shift below negative.
  if (bits < 4 || bits > 16) {
    m.failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // On the 16-bit scale; the extremes of the sample width count as clipped.
  const int32_t shift = 16 - static_cast<int32_t>(bits);
  // For 8-bit samples the extremes are 127 and -128 and the shift is 8, so -128 gives a peak of
  // 32768, full scale.
  const int32_t high = (1 << (bits - 1)) - 1;
  const int32_t low = -high - 1;
  int32_t peak = m.figures.peak;
  uint64_t clipped = m.figures.clipped;
  for (uint32_t c = 0; c < frame->header.channels; ++c) {
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
      const int32_t v = buffer[c][i];
      peak = std::max(peak, (v < 0 ? -v : v) << shift);
      clipped += v == high || v == low ? 1 : 0;
    }
  }
  m.figures.peak = std::min(peak, 32768);
  m.figures.clipped = clipped;
  m.figures.frames += frame->header.blocksize;
  m.figures.layout.channels = static_cast<int32_t>(frame->header.channels);
  m.figures.layout.rate = static_cast<int32_t>(std::min<uint32_t>(frame->header.sample_rate, INT32_MAX));
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any reported stream error rejects the whole file, even if the decoder finds its way back and
// carries on.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<FlacMeasure*>(data)->failed = true;
}

std::optional<AudioFigures> measure_flac_file(const std::string& path, std::string& error) {
  FlacMeasure m;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) {
    error = path + ": cannot make a FLAC decoder";
    return std::nullopt;
  }
  // The decoding call runs only if the initialisation succeeded; finish and delete follow in
  // either case.
  bool ok = FLAC__stream_decoder_init_file(decoder, path.c_str(), flac_frame, nullptr, flac_error, &m) ==
                FLAC__STREAM_DECODER_INIT_STATUS_OK &&
            FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  // A rate below 1 matters just when there are frames, because the duration divides by it. A
  // stream without frames passes with 0 seconds.
  if (!ok || m.failed || (m.figures.frames > 0 && m.figures.layout.rate < 1)) {
    error = path + ": not a FLAC file that can be read back";
    return std::nullopt;
  }
  m.figures.seconds = m.figures.frames > 0 ? static_cast<double>(m.figures.frames) / m.figures.layout.rate : 0;
  return m.figures;
}

// Opens the file and reads its header; the descriptor (or -1 with `error`).
int open_with_layout(const std::string& path, int flags, AudioLayout& layout, std::string& error) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    error = failure(path);
    return -1;
  }
  struct stat st {};
  std::vector<uint8_t> head(kAudioHeaderBytes);
  size_t got = 0;
  if (::fstat(fd, &st) != 0 || !read_fully(fd, head.data(), head.size(), 0, got)) {
    error = failure(path);
    ::close(fd);
    return -1;
  }
  // Files shorter than the header buffer are normal, so the parser gets the bytes actually read
  // together with the real file size.
  std::optional<AudioLayout> parsed =
      parse_audio_header(std::span<const uint8_t>(head.data(), got), static_cast<uint64_t>(st.st_size));
  if (!parsed) {
    error = path + ": not an audio file that can be read back";
    ::close(fd);
    return -1;
  }
  layout = *parsed;
  return fd;
}

}  // namespace

std::optional<AudioLayout> parse_audio_header(std::span<const uint8_t> head, uint64_t file_size) {
  // Reading the magic leaves the reader at byte 4, which is where each of the three parsers
  // expects to begin.
  io::ByteReader r(head);
  uint8_t magic[4];
  r.bytes(magic);
  if (r.failed()) return std::nullopt;
  if (std::memcmp(magic, "RIFF", 4) == 0) return parse_wave(r, file_size);
  if (std::memcmp(magic, ".snd", 4) == 0) return parse_au(r, file_size);
  if (std::memcmp(magic, "FORM", 4) == 0) return parse_aiff(r, file_size);
  return std::nullopt;
}

namespace {

// The loop for one coding, chosen once per block.
template <SampleCoding kCoding>
void meter_block(std::span<const uint8_t> bytes, int32_t& peak_out, uint64_t& clipped_out) {
  constexpr size_t kStep = kCoding == SampleCoding::Signed16Le || kCoding == SampleCoding::Signed16Be ? 2 : 1;
  int32_t peak = peak_out;
  uint64_t clipped = clipped_out;
  const uint8_t* p = bytes.data();
  // The bound drops a trailing part of a sample: five bytes of a 16-bit coding give two samples.
  for (size_t i = 0; i + kStep <= bytes.size(); i += kStep) {
    const Decoded d = decode(kCoding, p + i);
    peak = std::max(peak, d.value < 0 ? -d.value : d.value);
    clipped += d.extreme ? 1 : 0;
  }
  peak_out = peak;
  clipped_out = clipped;
}

}  // namespace

// Peak and count carry over from call to call, but a split sample does not: each call must start
// on a sample boundary.
void SampleMeter::add(std::span<const uint8_t> bytes) {
  switch (coding_) {
    case SampleCoding::Unsigned8: meter_block<SampleCoding::Unsigned8>(bytes, peak_, clipped_); break;
    case SampleCoding::Signed8: meter_block<SampleCoding::Signed8>(bytes, peak_, clipped_); break;
    case SampleCoding::Signed16Le: meter_block<SampleCoding::Signed16Le>(bytes, peak_, clipped_); break;
    case SampleCoding::Signed16Be: meter_block<SampleCoding::Signed16Be>(bytes, peak_, clipped_); break;
    case SampleCoding::MuLaw: meter_block<SampleCoding::MuLaw>(bytes, peak_, clipped_); break;
    case SampleCoding::ALaw: meter_block<SampleCoding::ALaw>(bytes, peak_, clipped_); break;
  }
}

// 16384 gives about -6.02 and 32768 gives 0. Zero is handled apart because its logarithm has no
// finite value.
double peak_to_dbfs(int32_t peak) { return peak <= 0 ? -INFINITY : 20.0 * std::log10(peak / 32768.0); }

std::optional<AudioFigures> measure_audio_file(const std::string& path, std::string& error) {
  {
    char magic[4] = {};
    std::ifstream in(path, std::ios::binary);
    // FLAC is recognised before the header parser runs, as parse_audio_header does not know its
    // magic.
    if (in.read(magic, 4) && std::memcmp(magic, "fLaC", 4) == 0) return measure_flac_file(path, error);
  }
  AudioFigures figures;
  const int fd = open_with_layout(path, O_RDONLY, figures.layout, error);
  if (fd < 0) return std::nullopt;
  const AudioLayout& a = figures.layout;
  SampleMeter meter(a.coding);
  std::vector<uint8_t> block(kBlockBytes);
  for (uint64_t done = 0; done < a.data_bytes;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), a.data_bytes - done));
    size_t got = 0;
    if (!read_fully(fd, block.data(), want, a.data_offset + done, got)) {
      error = failure(path);
      ::close(fd);
      return std::nullopt;
    }
    // End of file before the expected amount: stop, or the loop would go round without progress.
    if (got == 0) break;
    meter.add(std::span<const uint8_t>(block.data(), got));
    done += got;
  }
  ::close(fd);
  figures.frames = a.frames();
  figures.seconds = static_cast<double>(a.frames()) / a.rate;
  figures.peak = meter.peak();
  figures.clipped = meter.clipped();
  return figures;
}

// The header is parsed afresh from the file; of `expected`, the data offset alone is compared.
// Each block is read, changed in memory and written back to the same offset.
bool scale_audio_file(const std::string& path, const AudioLayout& expected, double gain, std::string& error) {
  AudioLayout a;
  const int fd = open_with_layout(path, O_RDWR, a, error);
  if (fd < 0) return false;
  if (!a.sixteen_bit() || a.data_offset != expected.data_offset) {
    error = path + ": only 16-bit samples can be scaled";
    ::close(fd);
    return false;
  }
  const bool little = a.coding == SampleCoding::Signed16Le;
  std::vector<uint8_t> block(kBlockBytes);
  // Drops an odd last byte, which is left as it is in the file.
  const uint64_t whole = a.data_bytes & ~uint64_t{1};
  for (uint64_t done = 0; done < whole;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), whole - done));
    size_t got = 0;
    if (!read_fully(fd, block.data(), want, a.data_offset + done, got) || got != want) {
      error = failure(path);
      ::close(fd);
      return false;
    }
    for (size_t i = 0; i + 1 < got; i += 2) {
      uint8_t* p = block.data() + i;
      const int32_t s = static_cast<int16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
      // Clamped while still a double, so the conversion to 16 bits stays in range: 20000 with gain
      // 2 becomes 32767.
      const double scaled = std::clamp(std::nearbyint(s * gain), -32768.0, 32767.0);
      // The bit pattern goes to unsigned before it is split into bytes: -2 is 0xFFFE, stored as FE
      // FF little-endian.
      const auto v = static_cast<uint16_t>(static_cast<int16_t>(scaled));
      p[little ? 0 : 1] = static_cast<uint8_t>(v);
      p[little ? 1 : 0] = static_cast<uint8_t>(v >> 8);
    }
    if (!write_fully(fd, block.data(), got, a.data_offset + done)) {
      error = failure(path);
      ::close(fd);
      return false;
    }
    done += got;
  }
  // A write error may surface as late as the close, so its result counts here.
  if (::close(fd) != 0) {
    error = failure(path);
    return false;
  }
  return true;
}

bool restamp_au_name(const std::string& path, const std::string& name, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = failure(path);
    return false;
  }
  uint8_t fixed[24];
  size_t got = 0;
  if (!read_fully(fd, fixed, sizeof fixed, 0, got) || got != sizeof fixed || std::memcmp(fixed, ".snd", 4) != 0) {
    error = path + ": not a Sun audio file";
    ::close(fd);
    return false;
  }
  io::ByteReader r(fixed, sizeof fixed);
  r.skip(4);
  const uint32_t old_offset = r.u32be();
  // The name directly follows the 24 fixed bytes and the samples directly follow the name: a
  // 7-byte name gives offset 31, an empty one 24. The sum must fit the header's 32-bit field.
  const uint64_t new_offset = 24 + name.size();
  struct stat st {};
  if (old_offset < 24 || new_offset > 0xFFFFFFFFu || ::fstat(fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) < old_offset) {
    error = path + ": not a Sun audio file";
    ::close(fd);
    return false;
  }
  auto put_be32 = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put_be32(fixed + 4, static_cast<uint32_t>(new_offset));
  // With equal offsets the fixed header on disk is already right, so the name alone is written.
  if (new_offset == old_offset) {
    // Same length: the name is written over the old one.
    const bool ok = write_fully(fd, reinterpret_cast<const uint8_t*>(name.data()), name.size(), 24);
    if (!ok) error = failure(path);
    ::close(fd);
    return ok;
  }
  // Another length: the header and the samples go to a new file that replaces this one.
  std::string copy = path + ".XXXXXX";
  // The temporary file lies beside the original, so the rename below stays within one file system.
  // mkostemp fills in the X characters of `copy`.
  const int out = ::mkostemp(copy.data(), O_CLOEXEC);
  if (out < 0) {
    error = failure(path);
    ::close(fd);
    return false;
  }
  // mkostemp creates a file private to its owner, so the original's permission bits are copied
  // over.
  bool ok = ::fchmod(out, st.st_mode & 07777) == 0 && write_fully(out, fixed, sizeof fixed, 0) &&
            write_fully(out, reinterpret_cast<const uint8_t*>(name.data()), name.size(), 24);
  std::vector<uint8_t> block(kBlockBytes);
  // Copies everything from the old sample offset to the end of the file, shifted by the difference
  // in name length; each position advances by what was really read.
  for (uint64_t from = old_offset, to = new_offset; ok && from < static_cast<uint64_t>(st.st_size);) {
    size_t n = 0;
    ok = read_fully(fd, block.data(), block.size(), from, n) && (n == 0 || write_fully(out, block.data(), n, to));
    if (n == 0) break;
    from += n;
    to += n;
  }
  if (!ok) error = failure(path);
  ::close(fd);
  // The close comes first in the condition so that it runs even after a failure, while an earlier
  // error text is kept.
  if (::close(out) != 0 && ok) {
    ok = false;
    error = failure(copy);
  }
  // The rename comes last: until it succeeds the original file is untouched, and on any failure
  // the temporary copy is removed.
  if (ok && ::rename(copy.c_str(), path.c_str()) != 0) {
    ok = false;
    error = failure(path);
  }
  if (!ok) ::unlink(copy.c_str());
  return ok;
}

}  // namespace melvanor::batch
