#pragma once
// The container listers behind open_archive, and what they share. A lister reads the
// entries of its container from the source one after another and adds a member for
// each; it stops at the end, at the first corrupt or unknown entry (members listed so
// far stay), or at a size that does not fit 31 bits. In place (a seekable source) a
// member records its position; otherwise its bytes are copied into memory.
#include <cstdint>
#include <string>
#include <vector>

#include "io/Archive.h"
#include "io/Url.h"

namespace melvanor::io {

// Largest member size kept: sizes are 32-bit signed in the archive list.
constexpr int64_t kMaxMemberSize = INT32_MAX;

struct ListingTarget {
  ArchiveHandle& handle;
  URL& source;
  bool in_place;  // members located in the source, else copied into memory
};

void list_tar(ListingTarget& target);
void list_zip(ListingTarget& target);
void list_lha(ListingTarget& target);
void list_mime(ListingTarget& target);
void list_directory(ArchiveHandle& handle, const char* path);
// Lists an archive of kind tar, gzip-compressed tar, ZIP or LHA over a source that is
// already open (a file, or a mail part decoded into memory).
void list_container(ArchiveKind kind, ArchiveHandle& handle, UrlPtr source);

// Reads exactly n bytes; false when the stream ends first.
bool read_exactly(URL& url, void* buffer, int64_t n);
// Skips n bytes (seeking where possible); false when a read shows the end first.
bool skip_exactly(URL& url, int64_t n);
// Appends n bytes of the source to `out`, read in blocks of 512 bytes.
bool copy_member_bytes(URL& source, int64_t n, std::vector<uint8_t>& out);
// Appends the raw Deflate (level 6) compression of n bytes of the source to `out`.
bool deflate_member_bytes(URL& source, int64_t n, std::vector<uint8_t>& out);

// Control characters of stored names (C0 other than TAB, and DEL) become '.', so that
// no member name reaches the terminal raw.
void mask_member_name(std::string& name);

// Places the member's n data bytes: in place its position is recorded and the data
// skipped, otherwise they are copied into memory. False when the data are cut short.
bool place_member_data(ListingTarget& target, ArchiveMember& member, int64_t n);

}  // namespace melvanor::io
