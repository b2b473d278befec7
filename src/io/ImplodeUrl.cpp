// PKWARE's Implode method (ZIP method 6): a sliding window of 4 or 8 KB with
// Shannon-Fano coded lengths and distances, and literals either coded by a third tree
// or stored as plain bytes. The trees come first, as lists of code lengths; then a bit
// stream read from the low bit of each byte up.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "io/MemberDecoders.h"
#include "io/UrlSource.h"

namespace melvanor::io {

namespace {

constexpr int32_t kMaxCodeLength = 16;
constexpr int32_t kWindowSize = 8192;

// A Shannon-Fano tree, decoded the canonical way. The format assigns the codes from
// the longest length down, counting up from all zeros; that is the bitwise complement
// of the canonical assignment from the shortest length up, so each bit read is
// inverted and the canonical decoder used.
struct ShannonFanoTree {
  std::array<uint16_t, kMaxCodeLength + 1> count{};  // codes of each length
  std::array<uint16_t, 256> symbol{};               // by length, then by value
};

class ImplodeUrl final : public DecodedUrl {
 public:
  template <typename Source>
  ImplodeUrl(Source&& source, int32_t variant, int64_t compressed_size, int64_t uncompressed_size)
      : DecodedUrl(kUrlImplode),
        source_(std::forward<Source>(source)),
        large_window_(variant == 0 || variant == 2),
        literal_tree_(variant == 0 || variant == 1),
        compressed_left_(compressed_size),
        left_(uncompressed_size) {}

  int64_t read(void* buffer, int64_t size) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    if (!started_) {
      started_ = true;
      if (!read_trees()) fail(" invalid implode tree\n");
    }
    while (done < size && !ended_ && left_ != 0) {
      if (copy_left_ == 0 && !next_token()) break;
      // A literal or the next run of a copy from the window (its position is the count
      // of bytes delivered).
      while (copy_left_ > 0 && done < size && left_ != 0) {
        const uint8_t byte = window_[(delivered_ - copy_distance_) & (kWindowSize - 1)];
        window_[delivered_ & (kWindowSize - 1)] = byte;
        out[done++] = byte;
        ++delivered_;
        --copy_left_;
        if (left_ > 0) --left_;
      }
    }
    return done;
  }

 private:
  void fail(const char* message) {
    if (!ended_ && decompressor_messages != nullptr) std::fputs(message, decompressor_messages);
    ended_ = true;
  }

  // The next compressed byte, -1 at the end of the member's data.
  int32_t next_byte() {
    if (input_position_ == input_length_) {
      if (compressed_left_ == 0 || source_.get() == nullptr) return -1;
      int64_t want = sizeof input_;
      if (compressed_left_ > 0) want = std::min(want, compressed_left_);
      const int64_t got = read_url_retrying(*source_, input_, want);
      if (got <= 0) {
        compressed_left_ = 0;
        return -1;
      }
      if (compressed_left_ > 0) compressed_left_ -= got;
      input_position_ = 0;
      input_length_ = static_cast<int32_t>(got);
    }
    return input_[input_position_++];
  }

  // n bits (at most 16), low bit first; false at the end of the data.
  bool bits(int32_t n, uint32_t& value) {
    while (bit_count_ < n) {
      const int32_t c = next_byte();
      if (c < 0) return false;
      bit_buffer_ |= static_cast<uint32_t>(c) << bit_count_;
      bit_count_ += 8;
    }
    value = bit_buffer_ & ((1u << n) - 1);
    bit_buffer_ >>= n;
    bit_count_ -= n;
    return true;
  }

  // One stored tree of `symbols` code lengths: a byte giving the number of bytes that
  // follow, less one; each holds a length less one (low four bits) and a repeat count
  // less one (high four bits). The lengths must describe a complete code.
  bool read_tree(int32_t symbols, ShannonFanoTree& tree) {
    std::array<uint8_t, 256> lengths{};
    const int32_t bytes = next_byte();
    if (bytes < 0) return false;
    int32_t n = 0;
    for (int32_t i = 0; i <= bytes; ++i) {
      const int32_t c = next_byte();
      if (c < 0) return false;
      const int32_t length = (c & 15) + 1;
      const int32_t repeat = (c >> 4) + 1;
      if (n + repeat > symbols) return false;
      for (int32_t r = 0; r < repeat; ++r) lengths[n++] = static_cast<uint8_t>(length);
    }
    if (n != symbols) return false;
    tree.count.fill(0);
    for (int32_t s = 0; s < symbols; ++s) ++tree.count[lengths[s]];
    int32_t space = 1;  // codes still free at the current length
    for (int32_t length = 1; length <= kMaxCodeLength; ++length) {
      space = space * 2 - tree.count[length];
      if (space < 0) return false;  // over-subscribed
    }
    if (space != 0) return false;  // incomplete
    std::array<uint16_t, kMaxCodeLength + 2> offset{};
    for (int32_t length = 1; length <= kMaxCodeLength; ++length) {
      offset[length + 1] = static_cast<uint16_t>(offset[length] + tree.count[length]);
    }
    for (int32_t s = 0; s < symbols; ++s) tree.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
  }

  bool read_trees() {
    return (!literal_tree_ || read_tree(256, literals_)) && read_tree(64, lengths_) && read_tree(64, distances_);
  }

  // One symbol of the tree; -1 at the end of the data.
  int32_t decode(const ShannonFanoTree& tree) {
    int32_t code = 0;
    int32_t first = 0;
    int32_t index = 0;
    for (int32_t length = 1; length <= kMaxCodeLength; ++length) {
      uint32_t bit;
      if (!bits(1, bit)) return -1;
      code |= static_cast<int32_t>(bit ^ 1);
      const int32_t count = tree.count[length];
      if (code - first < count) return tree.symbol[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;  // a complete tree always ends within 16 bits
  }

  // Reads a literal or a copy into copy_left_/copy_distance_; false at the end.
  bool next_token() {
    if (ended_) return false;
    uint32_t flag;
    if (!bits(1, flag)) return end_of_data();
    if (flag == 1) {
      uint32_t literal;
      if (literal_tree_) {
        const int32_t s = decode(literals_);
        if (s < 0) return end_of_data();
        literal = static_cast<uint32_t>(s);
      } else if (!bits(8, literal)) {
        return end_of_data();
      }
      // A copy of distance 0 would read the byte being written: store it first.
      window_[delivered_ & (kWindowSize - 1)] = static_cast<uint8_t>(literal);
      copy_distance_ = 0;
      copy_left_ = 1;
      return true;
    }
    const int32_t low_bits = large_window_ ? 7 : 6;
    uint32_t low;
    if (!bits(low_bits, low)) return end_of_data();
    const int32_t high = decode(distances_);
    if (high < 0) return end_of_data();
    const int64_t distance = (static_cast<int64_t>(high) << low_bits | low) + 1;
    int32_t length = decode(lengths_);
    if (length < 0) return end_of_data();
    if (length == 63) {
      uint32_t more;
      if (!bits(8, more)) return end_of_data();
      length += static_cast<int32_t>(more);
    }
    length += literal_tree_ ? 3 : 2;
    if (distance > delivered_) {
      fail(" invalid distance too far back\n");
      return false;
    }
    copy_distance_ = distance;
    copy_left_ = length;
    return true;
  }

  bool end_of_data() {
    ended_ = true;
    return false;
  }

  UrlSource source_;
  const bool large_window_;
  const bool literal_tree_;
  int64_t compressed_left_;  // negative: no limit
  int64_t left_;             // negative: unknown
  bool started_ = false;
  bool ended_ = false;
  ShannonFanoTree literals_;
  ShannonFanoTree lengths_;
  ShannonFanoTree distances_;
  uint32_t bit_buffer_ = 0;
  int32_t bit_count_ = 0;
  int64_t copy_distance_ = 0;
  int64_t copy_left_ = 0;
  uint8_t window_[kWindowSize] = {};
  uint8_t input_[4096];
  int32_t input_position_ = 0;
  int32_t input_length_ = 0;
};

}  // namespace

UrlPtr open_implode_url(UrlPtr source, int32_t variant, int64_t compressed_size, int64_t uncompressed_size) {
  if (!source) return missing_source();
  return std::make_unique<ImplodeUrl>(std::move(source), variant, compressed_size, uncompressed_size);
}

UrlPtr open_implode_url(URL& source, int32_t variant, int64_t compressed_size, int64_t uncompressed_size) {
  return std::make_unique<ImplodeUrl>(source, variant, compressed_size, uncompressed_size);
}

}  // namespace melvanor::io
