#pragma once
// Shared by the archive fuzz targets: listing a container held in memory, either in
// place (seekable) or through a stream that only reads forward (members copied into
// memory), and reading every member that opens.
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "io/Archive.h"
#include "io/ArchiveListers.h"
#include "io/Url.h"

namespace melvanor::fuzzing {

// A stream over memory without seek or tell, as a pipe would be.
class ForwardOnlyUrl : public io::URL {
 public:
  ForwardOnlyUrl(const uint8_t* data, size_t size) : URL(io::kUrlFile), data_(data), size_(size) {}
  int64_t read(void* buffer, int64_t n) override {
    const size_t k = std::min(static_cast<size_t>(n), size_ - position_);
    std::memcpy(buffer, data_ + position_, k);
    position_ += k;
    return static_cast<int64_t>(k);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Member output read per member at most: decoders of unknown data may claim any size.
constexpr int64_t kMemberReadCap = 1 << 20;

inline void read_members(const io::ArchiveHandlePtr& handle) {
  static unsigned char buffer[5000];
  for (size_t i = 0; i < handle->members.size(); ++i) {
    io::UrlPtr url = io::open_archive_member(handle, static_cast<int32_t>(i));
    if (!url) continue;
    int64_t total = 0;
    for (int64_t k = 0; total < kMemberReadCap; ++k) {
      const int64_t got = k % 2 == 0 ? (io::read_url_byte(*url) == -1 ? 0 : 1)
                                     : io::read_url(*url, buffer, static_cast<int64_t>(k * 613 % 4999) + 1);
      if (got <= 0) break;
      total += got;
    }
    if (io::tell_url(*url) != total) __builtin_trap();
  }
}

// Lists `data` as an archive of `kind` and reads its members; the first byte chooses
// a seekable source (even) or a forward-only one (odd).
inline void fuzz_container(io::ArchiveKind kind, const uint8_t* data, size_t size) {
  if (size == 0) return;
  const bool seekable = data[0] % 2 == 0;
  ++data;
  --size;
  auto handle = std::make_shared<io::ArchiveHandle>();
  io::UrlPtr source = seekable ? io::open_memory_url(data, static_cast<int64_t>(size), false)
                               : io::UrlPtr(std::make_unique<ForwardOnlyUrl>(data, size));
  if (kind == io::kArchiveMime) {
    if (!seekable) source = io::open_cache_url(std::move(source));
    handle->mode = io::ArchiveMode::InPlace;
    io::ListingTarget target{*handle, *source, true};
    io::list_mime(target);
    handle->source = std::shared_ptr<io::URL>(std::move(source));
  } else {
    io::list_container(kind, *handle, std::move(source));
  }
  for (const io::ArchiveMember& m : handle->members) {
    if (m.compressed_size > io::kMaxMemberSize || m.uncompressed_size > io::kMaxMemberSize) __builtin_trap();
  }
  read_members(handle);
}

}  // namespace melvanor::fuzzing
