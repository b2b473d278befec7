// Member streams (kind 98): a window onto the member's bytes in the archive's source
// or in memory, with the member's decoder over it.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/Archive.h"
#include "io/MemberDecoders.h"
#include "io/UrlSource.h"

namespace melvanor::io {

namespace {

// A range of a shared source. Every refill seeks to its own position first, so that
// windows onto the same source (two members open at once) do not disturb each other.
class MemberWindowUrl final : public URL {
 public:
  MemberWindowUrl(std::shared_ptr<URL> source, int64_t start, int64_t length)
      : URL(kUrlMemberWindow), source_(std::move(source)), start_(start), length_(length) {}

  int64_t read(void* buffer, int64_t size) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < size) {
      if (buffered_position_ == buffered_length_ && !refill()) break;
      const int64_t n = std::min<int64_t>(size - done, buffered_length_ - buffered_position_);
      std::memcpy(out + done, buffer_ + buffered_position_, static_cast<size_t>(n));
      buffered_position_ += static_cast<int32_t>(n);
      done += n;
    }
    return done;
  }

  bool has_read_byte() const override { return true; }
  int32_t read_byte() override {
    if (buffered_position_ == buffered_length_ && !refill()) return -1;
    return buffer_[buffered_position_++];
  }

 private:
  bool refill() {
    int64_t want = sizeof buffer_;
    if (length_ >= 0) want = std::min(want, length_ - position_);
    if (want <= 0 || ended_) return false;
    if (seek_url(*source_, start_ + position_, SEEK_SET) == -1) {
      ended_ = true;
      return false;
    }
    const int64_t got = read_url_full(*source_, buffer_, want);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    position_ += got;
    buffered_position_ = 0;
    buffered_length_ = static_cast<int32_t>(got);
    return true;
  }

  std::shared_ptr<URL> source_;
  int64_t start_;
  int64_t length_;  // negative: up to the end of the source
  int64_t position_ = 0;
  bool ended_ = false;
  uint8_t buffer_[4096];
  int32_t buffered_position_ = 0;
  int32_t buffered_length_ = 0;
};

class ArchiveMemberUrl final : public DecodedUrl {
 public:
  ArchiveMemberUrl(ArchiveHandlePtr handle, UrlPtr decoder, int64_t size)
      : DecodedUrl(kUrlArchiveMember),
        handle_(std::move(handle)),
        decoder_(std::move(decoder)),
        left_(size) {}
  ~ArchiveMemberUrl() override {
    // Only the stream that set the archive's open marker clears it.
    if (handle_->open_stream == this) {
      handle_->open_stream = nullptr;
      handle_->open_member = -1;
    }
  }

  int64_t read(void* buffer, int64_t size) override {
    if (left_ >= 0) size = std::min(size, left_);
    if (size <= 0) return 0;
    const int64_t got = read_url(*decoder_, buffer, size);
    if (got <= 0) return got;
    if (left_ >= 0) left_ -= got;
    delivered_ += got;
    return got;
  }

 private:
  ArchiveHandlePtr handle_;  // keeps the members and the source alive
  UrlPtr decoder_;
  int64_t left_;  // negative: unknown
};

bool method_readable(int32_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodLh0:
    case kMethodLz4:
    case kMethodUuencode:
    case kMethodBase64:
    case kMethodQuotedPrintable:
    case kMethodBinhex:
      return true;
    default:
      if (method >= kMethodImplode8k3 && method <= kMethodImplode4k2) return true;
      return lha_method_decodable(method);
  }
}

UrlPtr no_such_member() {
  set_url_failure(ENOENT, ENOENT);
  return nullptr;
}

// The member's decoder over its bytes; `size` is set to what the member stream
// delivers at most (-1: up to the decoder's end).
UrlPtr open_decoder(const ArchiveMember& m, UrlPtr bytes, int64_t& size) {
  size = m.uncompressed_size;
  switch (m.method) {
    case kMethodStored:
    case kMethodLh0:
    case kMethodLz4:
      size = m.compressed_size;
      return bytes;
    case kMethodDeflate:
      return open_inflate_url(std::move(bytes), m.compressed_size);
    case kMethodUuencode:
      return open_uu_url(std::move(bytes));
    case kMethodBase64:
      return open_base64_url(std::move(bytes));
    case kMethodQuotedPrintable:
      return open_qp_url(std::move(bytes));
    case kMethodBinhex:
      return open_binhex_url(std::move(bytes), true);
    default:
      if (m.method >= kMethodImplode8k3 && m.method <= kMethodImplode4k2) {
        return open_implode_url(std::move(bytes), m.method - kMethodImplode8k3, m.compressed_size, m.uncompressed_size);
      }
      return open_lha_url(std::move(bytes), m.method, m.compressed_size, m.uncompressed_size);
  }
}

}  // namespace

UrlPtr open_archive_member(const ArchiveHandlePtr& handle, int32_t index) {
  if (!handle || index < 0 || static_cast<size_t>(index) >= handle->members.size()) return no_such_member();
  const ArchiveMember& m = handle->members[static_cast<size_t>(index)];
  if (!method_readable(m.method)) return no_such_member();

  UrlPtr bytes;
  switch (m.location) {
    case MemberLocation::Memory:
      bytes = open_memory_url(m.data.data(), static_cast<int64_t>(m.data.size()), false);
      break;
    case MemberLocation::Source:
      if (!handle->source) return no_such_member();
      bytes = std::make_unique<MemberWindowUrl>(handle->source, m.position, m.compressed_size);
      break;
    case MemberLocation::Nested:
      if (!m.stream) return no_such_member();
      bytes = std::make_unique<MemberWindowUrl>(m.stream, m.position, m.compressed_size);
      break;
    case MemberLocation::Path: {
      // Directory members are plain files, returned as they are.
      UrlPtr file = file_url_kind().open(m.path.c_str());
      if (file && m.uncompressed_size >= 0) limit_url(*file, m.uncompressed_size);
      return file;
    }
  }
  if (!bytes) return no_such_member();
  int64_t size = -1;
  UrlPtr decoder = open_decoder(m, std::move(bytes), size);
  if (!decoder) return nullptr;
  auto url = std::make_unique<ArchiveMemberUrl>(handle, std::move(decoder), size);
  handle->open_member = index;
  handle->open_stream = url.get();
  return url;
}

}  // namespace melvanor::io
