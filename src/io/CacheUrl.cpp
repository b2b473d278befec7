// A stream that keeps everything it read from its source in a MemoryBuffer, so that a
// stream that only reads forward (a pipe, standard input) can seek.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "io/Url.h"
#include "io/UrlSource.h"

namespace melvanor::io {

namespace {

class CacheUrl final : public URL {
 public:
  explicit CacheUrl(UrlPtr source) : URL(kUrlCache), source_(std::move(source)) {}
  explicit CacheUrl(URL& source) : URL(kUrlCache), source_(source) {}
  ~CacheUrl() override { common::buffer_free(buffer_); }

  int64_t read(void* buffer, int64_t size) override {
    if (!dropped_ && position_ < buffer_.total) {
      size_t n = common::buffer_read(buffer_, buffer,
                                       static_cast<size_t>(std::min(size, buffer_.total - position_)));
      position_ += static_cast<int64_t>(n);
      return static_cast<int64_t>(n);
    }
    if (source_.get() == nullptr) return 0;
    if (!caching_) drop();
    int64_t got = read_url_retrying(*source_, buffer, size);
    if (got > 0) {
      if (caching_) keep(buffer, got);
      position_ += got;
    }
    return got;
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    unsigned char byte;
    return read(&byte, 1) == 1 ? byte : -1;
  }

  // Only while caching: stop_url_caching() takes the seek away.
  bool has_seek() const override { return caching_; }
  int64_t seek(int64_t offset, int whence) override {
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
      set_url_failure(kUrlOperationNotPermitted, EPERM);
      return -1;
    }
    int64_t previous = position_;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = position_;
    if (whence == SEEK_END) {
      fill_to_end();
      base = buffer_.total;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : kNoReadLimit;
    target = std::max<int64_t>(target, 0);
    if (target < position_) {
      common::buffer_rewind(buffer_);
      position_ = 0;
    }
    int64_t in_buffer = std::min(target, buffer_.total) - position_;
    if (in_buffer > 0)
      position_ += static_cast<int64_t>(common::buffer_skip(buffer_, static_cast<size_t>(in_buffer)));
    // Past the buffered data the source is read up to the target (or its end).
    unsigned char chunk[8192];
    while (position_ < target && source_.get() != nullptr) {
      int64_t got = read_url_retrying(*source_, chunk, std::min<int64_t>(target - position_, sizeof chunk));
      if (got <= 0) break;
      keep(chunk, got);
      position_ += got;
    }
    return previous;
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return position_; }

  // Reused by open_cache_url over a cache stream: the bytes not yet read stay, the
  // rest is forgotten, and the stream starts caching afresh from here.
  void restart() {
    std::vector<unsigned char> unread;
    if (!dropped_ && position_ < buffer_.total) {
      unread.resize(static_cast<size_t>(buffer_.total - position_));
      common::buffer_read(buffer_, unread.data(), unread.size());
    }
    common::buffer_free(buffer_);
    common::buffer_append(buffer_, unread.data(), unread.size());
    common::buffer_rewind(buffer_);
    position_ = 0;
    caching_ = true;
    dropped_ = false;
    bytes_read = 0;
    read_limit = kNoReadLimit;
  }
  void stop_caching() { caching_ = false; }
  void release_source() { source_.release(); }

 private:
  // Appends what was just read from the source and moves the buffer's read position
  // past it, so that it stays at position_.
  void keep(const void* bytes, int64_t n) {
    common::buffer_append(buffer_, bytes, static_cast<size_t>(n));
    common::buffer_skip(buffer_, static_cast<size_t>(n));
  }
  void fill_to_end() {
    if (source_.get() == nullptr) return;
    unsigned char chunk[8192];
    int64_t got;
    while ((got = read_url_retrying(*source_, chunk, sizeof chunk)) > 0) {
      common::buffer_append(buffer_, chunk, static_cast<size_t>(got));
    }
  }
  void drop() {
    if (dropped_) return;
    common::buffer_free(buffer_);
    dropped_ = true;
  }

  UrlSource source_;
  common::MemoryBuffer buffer_;
  int64_t position_ = 0;
  bool caching_ = true;
  bool dropped_ = false;
};

}  // namespace

UrlPtr open_cache_url(UrlPtr source) {
  if (!source) return missing_source();
  if (source->kind == kUrlCache) {
    static_cast<CacheUrl&>(*source).restart();
    return source;
  }
  return std::make_unique<CacheUrl>(std::move(source));
}

UrlPtr open_cache_url(URL& source) { return std::make_unique<CacheUrl>(source); }

void stop_url_caching(URL& url) {
  if (url.kind == kUrlCache) static_cast<CacheUrl&>(url).stop_caching();
}

void release_cache_source(URL& url) {
  if (url.kind == kUrlCache) static_cast<CacheUrl&>(url).release_source();
}

}  // namespace melvanor::io
