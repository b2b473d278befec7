// Streams over bytes already in memory: a plain block, and a MemoryBuffer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Memory.h"
#include "io/Url.h"

namespace melvanor::io {

namespace {

// base + offset limited to 0..size; offsets come from files, so the sum may overflow.
int64_t clamped_target(int64_t base, int64_t offset, int64_t size) {
  int64_t target;
  // The sum can pass the int64_t range, so the sign of the offset picks the end to stop at. With
  // size 100, base 90 and offset 50 give 140, limited to 100; a huge positive offset that
  // overflows also gives 100.
  if (__builtin_add_overflow(base, offset, &target)) return offset < 0 ? 0 : size;
  return std::clamp<int64_t>(target, 0, size);
}

// Reads straight from the caller's block without copying it, so a block that is not owned must
// outlive the stream. position_ stays within 0..size_.
class MemoryUrl final : public URL {
 public:
  MemoryUrl(const void* block, int64_t size, bool owns_block)
      : URL(kUrlMemory), block_(static_cast<const char*>(block)), size_(size), owns_(owns_block) {}
  ~MemoryUrl() override {
    if (owns_) common::guarded_free(const_cast<char*>(block_));
  }

  int64_t read(void* buffer, int64_t size) override {
    // At the end, or for a negative size, n is not positive and nothing is copied.
    int64_t n = std::min(size, size_ - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, block_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }

  bool has_read_line() const override { return true; }
  // Works like fgets: the LF is kept, a NUL is added, and a line longer than size - 1 comes in
  // pieces. For "ab\ncd" a size of 10 gives "ab\n"; a size of 3 gives "ab", then "\n".
  char* read_line(char* buffer, int64_t size) override {
    if (position_ >= size_ || size <= 0) return nullptr;
    int64_t most = std::min(size - 1, size_ - position_);
    const char* start = block_ + position_;
    const void* lf = std::memchr(start, '\n', static_cast<size_t>(most));
    int64_t n = lf != nullptr ? static_cast<const char*>(lf) - start + 1 : most;
    std::memcpy(buffer, start, static_cast<size_t>(n));
    buffer[n] = '\0';
    position_ += n;
    return buffer;
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    if (position_ >= size_) return -1;
    // The cast makes byte 0xFF come back as 255, distinct from the -1 that marks the end.
    return static_cast<unsigned char>(block_[position_++]);
  }

  bool has_seek() const override { return true; }
  // Returns the position before the move, not the new one. Targets outside the block are clamped,
  // and an unknown whence moves nothing.
  int64_t seek(int64_t offset, int whence) override {
    int64_t previous = position_;
    int64_t base;
    switch (whence) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = position_;
        break;
      case SEEK_END:
        base = size_;
        break;
      default:
        return previous;
    }
    position_ = clamped_target(base, offset, size_);
    return previous;
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return position_; }

 private:
  const char* block_;
  int64_t size_;
  int64_t position_ = 0;
  bool owns_;
};

// The buffer has its own read cursor and position_ mirrors it, so nothing else may read or rewind
// the buffer while the stream is in use.
class BufferUrl final : public URL {
 public:
  BufferUrl(common::MemoryBuffer* buffer, bool free_with_stream)
      : URL(kUrlBuffer), buffer_(buffer), free_(free_with_stream) {
    // Puts the cursor at the start, to match position_ = 0.
    common::buffer_rewind(*buffer_);
  }
  ~BufferUrl() override {
    if (free_) {
      // Frees the contents first, then the MemoryBuffer itself, which must therefore come from new
      // when free_with_stream is set.
      common::buffer_free(*buffer_);
      delete buffer_;
    }
  }

  int64_t read(void* buffer, int64_t size) override {
    size_t n = common::buffer_read(*buffer_, buffer, static_cast<size_t>(size));
    position_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    unsigned char byte;
    if (common::buffer_read(*buffer_, &byte, 1) != 1) return -1;
    ++position_;
    return byte;
  }

  bool has_seek() const override { return true; }
  int64_t seek(int64_t offset, int whence) override {
    int64_t previous = position_;
    // Taken from the buffer at each seek, not stored when the stream is opened.
    int64_t total = buffer_->total;
    int64_t target;
    switch (whence) {
      case SEEK_SET:
        target = clamped_target(0, offset, total);
        break;
      case SEEK_CUR:
        target = clamped_target(position_, offset, total);
        break;
      case SEEK_END:
        target = clamped_target(total, offset, total);
        break;
      default:
        target = 0;
        break;
    }
    // The cursor is only skipped forward, so a backward seek starts over: from 500 to 200 it
    // rewinds and skips 200 bytes, while from 500 to 700 it just skips 200.
    if (target < position_) {
      common::buffer_rewind(*buffer_);
      position_ = 0;
    }
    // Adds the count really skipped, which keeps position_ in step with the cursor even if the
    // skip falls short.
    position_ +=
        static_cast<int64_t>(common::buffer_skip(*buffer_, static_cast<size_t>(target - position_)));
    return previous;
  }

  bool has_tell() const override { return true; }
  int64_t tell() override { return position_; }

 private:
  common::MemoryBuffer* buffer_;
  bool free_;
  int64_t position_ = 0;
};

}  // namespace

// A negative size becomes 0, giving an empty stream.
UrlPtr open_memory_url(const void* block, int64_t size, bool owns_block) {
  return std::make_unique<MemoryUrl>(block, std::max<int64_t>(size, 0), owns_block);
}

// A null buffer gives a null stream, so callers must check the result.
UrlPtr open_buffer_url(common::MemoryBuffer* buffer, bool free_with_stream) {
  if (buffer == nullptr) return nullptr;
  return std::make_unique<BufferUrl>(buffer, free_with_stream);
}

}  // namespace melvanor::io
