#pragma once
// The common part of the decoding streams (base64, quoted-printable, BinHex,
// uuencode): a private buffer that refill() fills from the source on demand, the end
// of the data, and the count of bytes delivered.
#include <algorithm>
#include <cstring>

#include "io/Url.h"
#include "io/UrlSource.h"

namespace melvanor::io {

class DecoderUrl : public URL {
 public:
  static constexpr int32_t kBufferSize = 512;

  int64_t read(void* buffer, int64_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < size && fill()) {
      int64_t n = std::min<int64_t>(size - done, length_ - position_);
      std::memcpy(out + done, buffer_ + position_, static_cast<size_t>(n));
      position_ += static_cast<int32_t>(n);
      done += n;
    }
    delivered_ += done;
    return done;
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    if (!fill()) return -1;
    ++delivered_;
    return buffer_[position_++];
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return delivered_; }

 protected:
  template <typename Source>
  DecoderUrl(int32_t kind, Source&& source, int32_t refill_size)
      : URL(kind), source_(std::forward<Source>(source)), refill_size_(refill_size) {}

  // Decodes at most `capacity` bytes into `out`; 0 only at the end of the data.
  virtual int32_t refill(unsigned char* out, int32_t capacity) = 0;

  // The next byte of the source, -1 at its end (or on an error, which also ends it).
  int32_t source_byte() { return source_.get() != nullptr ? read_url_byte(*source_) : -1; }

  UrlSource source_;

 private:
  bool fill() {
    if (position_ < length_) return true;
    if (at_end_) return false;
    length_ = refill(buffer_, refill_size_);
    position_ = 0;
    if (length_ <= 0) {
      length_ = 0;
      at_end_ = true;
    }
    return length_ > 0;
  }

  unsigned char buffer_[kBufferSize];
  int32_t refill_size_;
  int32_t position_ = 0;
  int32_t length_ = 0;
  bool at_end_ = false;
  int64_t delivered_ = 0;
};

// Opens a decoder of type T over an owned or borrowed source.
template <typename T, typename Source, typename... Args>
UrlPtr open_decoder(Source&& source, Args... args) {
  return std::make_unique<T>(std::forward<Source>(source), args...);
}

}  // namespace melvanor::io
