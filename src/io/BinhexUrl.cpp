// Decodes BinHex 4.0 text: six-bit characters (four to three bytes, ':' ends the
// data), then run-length expansion (0x90 n repeats the previous byte n - 1 more times,
// 0x90 0 is a literal 0x90), then the header, after which the stream delivers exactly
// the data fork (and, when asked, the resource fork after it).
#include <array>
#include <string_view>

#include "io/DecoderUrl.h"

namespace melvanor::io {

namespace {

constexpr int32_t kBinhexRefillSize = 256;
constexpr std::string_view kBinhexAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(kBinhexAlphabet.size() == 64);

constexpr std::array<uint8_t, 256> make_binhex_values() {
  std::array<uint8_t, 256> values{};  // characters outside the alphabet count as 0
  for (size_t i = 0; i < kBinhexAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBinhexAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return values;
}
constexpr std::array<uint8_t, 256> kBinhexValues = make_binhex_values();

constexpr int32_t kRunMarker = 0x90;

class BinhexUrl final : public DecoderUrl {
 public:
  template <typename Source>
  BinhexUrl(Source&& source, bool data_fork_only)
      : DecoderUrl(kUrlBinhex, std::forward<Source>(source), kBinhexRefillSize),
        data_fork_only_(data_fork_only) {}

 private:
  enum class Phase { Header, DataFork, ResourceFork, Done };

  int32_t refill(unsigned char* out, int32_t capacity) override {
    if (phase_ == Phase::Header) read_header();
    int32_t n = 0;
    while (n < capacity && phase_ != Phase::Done) {
      if (fork_left_ == 0) {
        next_fork();
        continue;
      }
      int32_t c = expanded_byte();
      if (c == -1) {
        phase_ = Phase::Done;
        break;
      }
      out[n++] = static_cast<unsigned char>(c);
      --fork_left_;
    }
    return n;
  }

  // Name length, name, version, type (4), creator (4), flags (2), data-fork length,
  // resource-fork length (4 each, big-endian), header checksum (2). A header cut
  // short ends the stream.
  void read_header() {
    phase_ = Phase::Done;
    int32_t name_length = expanded_byte();
    if (name_length == -1 || !skip(name_length + 1 + 4 + 4 + 2)) return;
    int64_t data_length = read_u32be();
    int64_t resource_length = read_u32be();
    if (data_length < 0 || resource_length < 0 || !skip(2)) return;
    fork_left_ = data_length;
    resource_length_ = resource_length;
    phase_ = Phase::DataFork;
  }

  void next_fork() {
    // The resource fork follows the data fork's two-byte checksum.
    if (phase_ == Phase::DataFork && !data_fork_only_ && skip(2)) {
      phase_ = Phase::ResourceFork;
      fork_left_ = resource_length_;
      if (fork_left_ > 0) return;
    }
    phase_ = Phase::Done;
  }

  bool skip(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (expanded_byte() == -1) return false;
    }
    return true;
  }

  int64_t read_u32be() {
    int64_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int32_t c = expanded_byte();
      if (c == -1) return -1;
      value = value << 8 | c;
    }
    return value;
  }

  // The next byte after run-length expansion, -1 at the end.
  int32_t expanded_byte() {
    for (;;) {
      if (repeat_left_ > 0) {
        --repeat_left_;
        return previous_;
      }
      int32_t c = raw_byte();
      if (c != kRunMarker) {
        if (c != -1) previous_ = c;
        return c;
      }
      int32_t count = raw_byte();
      if (count == -1) return -1;
      if (count == 0) {
        previous_ = kRunMarker;
        return kRunMarker;
      }
      repeat_left_ = count - 1;
    }
  }

  // The next byte of the six-bit decoding, -1 at the end.
  int32_t raw_byte() {
    if (triple_position_ < triple_length_) return triple_[triple_position_++];
    if (characters_ended_) return -1;
    uint32_t group = 0;
    int32_t count = 0;
    while (count < 4) {
      int32_t c = source_byte();
      if (c == -1 || c == ':') {
        characters_ended_ = true;
        break;
      }
      if (c == '\r' || c == '\n') continue;
      group = group << 6 | kBinhexValues[static_cast<size_t>(c)];
      ++count;
    }
    group <<= 6 * (4 - count);
    triple_length_ = count == 4 ? 3 : (count * 6) / 8;
    triple_position_ = 0;
    for (int32_t i = 0; i < triple_length_; ++i) triple_[i] = static_cast<uint8_t>(group >> (16 - 8 * i));
    if (triple_length_ == 0) return -1;
    return triple_[triple_position_++];
  }

  bool data_fork_only_;
  Phase phase_ = Phase::Header;
  int64_t fork_left_ = 0;
  int64_t resource_length_ = 0;
  int32_t previous_ = 0;
  int32_t repeat_left_ = 0;
  uint8_t triple_[3] = {};
  int32_t triple_position_ = 0;
  int32_t triple_length_ = 0;
  bool characters_ended_ = false;
};

}  // namespace

UrlPtr open_binhex_url(UrlPtr source, bool data_fork_only) {
  if (!source) return missing_source();
  return open_decoder<BinhexUrl>(std::move(source), data_fork_only);
}
UrlPtr open_binhex_url(URL& source, bool data_fork_only) {
  return open_decoder<BinhexUrl>(source, data_fork_only);
}

}  // namespace melvanor::io
