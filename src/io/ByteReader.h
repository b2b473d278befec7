#pragma once
// A bounds-checked reader over a span of bytes: little- and big-endian integers,
// fixed-size fields and skips. Readers of outside files read a header or record into
// memory and take its fields through it. A read past the end yields zeros and sets a
// sticky failure flag, so a caller checks once after a group of fields.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace melvanor::io {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  ByteReader(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data), size) {}

  uint8_t u8() { return available(1) ? bytes_[pos_++] : 0; }
  int8_t i8() { return static_cast<int8_t>(u8()); }

  uint16_t u16le() {
    if (!available(2)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint16_t u16be() {
    if (!available(2)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 2;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  uint32_t u24be() {
    if (!available(3)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 3;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
  uint32_t u32le() {
    if (!available(4)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t u32be() {
    if (!available(4)) return 0;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
  }
  int16_t i16le() { return static_cast<int16_t>(u16le()); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }
  int32_t i32be() { return static_cast<int32_t>(u32be()); }

  // Copies a fixed-size field of n bytes (zeros past the end).
  void bytes(void* out, size_t n) {
    if (!available(n)) {
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
  }
  template <size_t N>
  void bytes(uint8_t (&out)[N]) {
    bytes(out, N);
  }
  template <size_t N>
  void bytes(char (&out)[N]) {
    bytes(out, N);
  }
  // A view of the next n bytes (empty past the end).
  std::span<const uint8_t> take(size_t n) {
    if (!available(n)) return {};
    std::span<const uint8_t> view = bytes_.subspan(pos_, n);
    pos_ += n;
    return view;
  }

  void skip(size_t n) {
    if (available(n)) pos_ += n;
  }
  // Moves to an absolute offset (the end at most; beyond it fails).
  void seek(size_t offset) {
    if (offset > bytes_.size()) {
      failed_ = true;
      pos_ = bytes_.size();
      return;
    }
    pos_ = offset;
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  size_t size() const { return bytes_.size(); }
  // True once any read, skip or seek went past the end; it stays set.
  bool failed() const { return failed_; }

 private:
  bool available(size_t n) {
    if (n <= bytes_.size() - pos_) return true;
    failed_ = true;
    pos_ = bytes_.size();
    return false;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace melvanor::io
