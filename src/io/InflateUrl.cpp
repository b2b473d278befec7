// Raw Deflate decoding through zlib, and the gzip header in front of it.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "io/Url.h"
#include "io/UrlSource.h"

namespace melvanor::io {

std::FILE* decompressor_messages = stderr;

namespace {

constexpr size_t kInflateInputSize = 64 * 1024;
constexpr size_t kInflateOutputSize = 32 * 1024;

class InflateUrl final : public DecodedUrl {
 public:
  template <typename Source>
  InflateUrl(Source&& source, int64_t compressed_size)
      : DecodedUrl(kUrlInflate), source_(std::forward<Source>(source)), compressed_left_(compressed_size) {}
  ~InflateUrl() override {
    if (initialised_) inflateEnd(&z_);
  }

  // Raw Deflate data: negative window bits, no zlib or gzip wrapper.
  bool initialise() {
    std::memset(&z_, 0, sizeof z_);
    initialised_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    return initialised_;
  }

  int64_t read(void* buffer, int64_t size) override {
    auto* out = static_cast<unsigned char*>(buffer);
    int64_t done = 0;
    while (done < size) {
      if (output_position_ < output_length_) {
        size_t n = std::min<size_t>(static_cast<size_t>(size - done), output_length_ - output_position_);
        std::memcpy(out + done, output_ + output_position_, n);
        output_position_ += n;
        done += static_cast<int64_t>(n);
        continue;
      }
      if (ended_) break;
      // Large requests are decoded in place; small ones through the private buffer.
      if (static_cast<size_t>(size - done) >= kInflateOutputSize) {
        size_t got = inflate_into(out + done, static_cast<size_t>(size - done));
        if (got == 0) break;
        done += static_cast<int64_t>(got);
      } else {
        output_length_ = inflate_into(output_, kInflateOutputSize);
        output_position_ = 0;
        if (output_length_ == 0) break;
      }
    }
    delivered_ += done;
    return done;
  }

 private:
  // Decodes up to `capacity` bytes; 0 only when the data have ended (their proper
  // end, the end of the input, or an error in the data).
  size_t inflate_into(unsigned char* out, size_t capacity) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT_MAX));
    uInt wanted = z_.avail_out;
    while (z_.avail_out > 0 && !ended_) {
      if (z_.avail_in == 0 && !input_ended_) fill_input();
      int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status == Z_BUF_ERROR) {
        // No progress possible: without more input the data are cut short.
        if (input_ended_ && z_.avail_in == 0) ended_ = true;
      } else if (status != Z_OK) {
        if (decompressor_messages != nullptr) {
          std::fprintf(decompressor_messages, " %s\n", z_.msg != nullptr ? z_.msg : "inflate error");
        }
        ended_ = true;
      }
    }
    return wanted - z_.avail_out;
  }

  // Reads the next block of compressed data, never past the compressed size.
  void fill_input() {
    int64_t want = static_cast<int64_t>(kInflateInputSize);
    if (compressed_left_ >= 0) want = std::min(want, compressed_left_);
    int64_t got = want > 0 && source_.get() != nullptr ? read_url_retrying(*source_, input_, want) : 0;
    if (got <= 0) {
      input_ended_ = true;
      return;
    }
    if (compressed_left_ >= 0) compressed_left_ -= got;
    z_.next_in = input_;
    z_.avail_in = static_cast<uInt>(got);
  }

  UrlSource source_;
  int64_t compressed_left_;  // negative: no limit
  z_stream z_{};
  bool initialised_ = false;
  bool input_ended_ = false;
  bool ended_ = false;
  size_t output_position_ = 0;
  size_t output_length_ = 0;
  unsigned char input_[kInflateInputSize];
  unsigned char output_[kInflateOutputSize];
};

template <typename Source>
UrlPtr make_inflate(Source&& source, int64_t compressed_size) {
  auto url = std::make_unique<InflateUrl>(std::forward<Source>(source), compressed_size);
  if (!url->initialise()) {
    // Closes an owned source with the stream.
    set_url_failure(errno != 0 ? errno : ENOMEM, errno != 0 ? errno : ENOMEM);
    return nullptr;
  }
  return url;
}

// Reads and discards exactly n bytes; false when the stream ends first.
bool skip_exactly(URL& url, int64_t n) {
  unsigned char discard[512];
  while (n > 0) {
    int64_t got = read_url_full(url, discard, std::min<int64_t>(n, sizeof discard));
    if (got <= 0) return false;
    n -= got;
  }
  return true;
}

// Skips a NUL-terminated text; false when the stream ends first.
bool skip_text(URL& url) {
  for (;;) {
    int32_t c = read_url_byte(url);
    if (c == -1) return false;
    if (c == 0) return true;
  }
}

constexpr int32_t kGzipHeaderChecksum = 0x02;
constexpr int32_t kGzipExtraField = 0x04;
constexpr int32_t kGzipFileName = 0x08;
constexpr int32_t kGzipComment = 0x10;
constexpr int32_t kGzipEncrypted = 0x20;

}  // namespace

int64_t gzip_header_length(URL& url) {
  int32_t c = read_url_byte(url);
  // A leading 0 starts a 128-byte header block in front of the gzip data.
  if (c == 0) {
    if (!skip_exactly(url, 127)) return -1;
    c = read_url_byte(url);
  }
  if (c != 31 || read_url_byte(url) != 139 || read_url_byte(url) != 8) return -1;
  int32_t flags = read_url_byte(url);
  if (flags == -1 || (flags & kGzipEncrypted) != 0) return -1;
  if (!skip_exactly(url, 6)) return -1;  // modification time, extra flags, system
  // The optional parts in the order they are stored in.
  if ((flags & kGzipExtraField) != 0) {
    int32_t low = read_url_byte(url);
    int32_t high = read_url_byte(url);
    if (low == -1 || high == -1 || !skip_exactly(url, low | high << 8)) return -1;
  }
  if ((flags & kGzipFileName) != 0 && !skip_text(url)) return -1;
  if ((flags & kGzipComment) != 0 && !skip_text(url)) return -1;
  if ((flags & kGzipHeaderChecksum) != 0 && !skip_exactly(url, 2)) return -1;
  return 4;
}

UrlPtr open_inflate_url(UrlPtr source, int64_t compressed_size) {
  if (!source) return missing_source();
  return make_inflate(std::move(source), compressed_size);
}

UrlPtr open_inflate_url(URL& source, int64_t compressed_size) {
  return make_inflate(source, compressed_size);
}

}  // namespace melvanor::io
