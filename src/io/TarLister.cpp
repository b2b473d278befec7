// tar archives (the "ustar" magic): 512-byte header blocks, each followed by the
// member's data padded to a multiple of 512 bytes.
#include <cstring>

#include "io/ArchiveListers.h"

namespace melvanor::io {

namespace {

constexpr int64_t kTarBlock = 512;
constexpr size_t kNameField = 100;
constexpr size_t kSizeOffset = 124;
constexpr size_t kSizeField = 12;
constexpr size_t kMagicOffset = 257;
constexpr size_t kMacHeader = 128;

// The octal size field in 64 bits; -1 when it holds anything but octal digits (after
// leading blanks, up to a blank or NUL) or exceeds the largest member size.
int64_t octal_size(const uint8_t* field) {
  size_t i = 0;
  while (i < kSizeField && field[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < kSizeField && field[i] != '\0' && field[i] != ' '; ++i) {
    if (field[i] < '0' || field[i] > '7') return -1;
    value = value * 8 + (field[i] - '0');
    if (value > kMaxMemberSize) return -1;
  }
  return value;
}

}  // namespace

void list_tar(ListingTarget& target) {
  uint8_t block[kTarBlock];
  for (bool first = true;; first = false) {
    if (!read_exactly(target.source, block, kTarBlock)) return;
    // A 128-byte header in front of the first tar header.
    if (first && block[0] == 0 && block[kMacHeader] != 0) {
      std::memmove(block, block + kMacHeader, kTarBlock - kMacHeader);
      if (!read_exactly(target.source, block + kTarBlock - kMacHeader, kMacHeader)) return;
    }
    if (block[0] == 0 || std::memcmp(block + kMagicOffset, "ustar", 5) != 0) return;
    const int64_t size = octal_size(block + kSizeOffset);
    if (size < 0) return;
    const int64_t padding = (kTarBlock - size % kTarBlock) % kTarBlock;
    ArchiveMember member;
    member.name.assign(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), kNameField));
    if (size == 0 && !member.name.empty() && member.name.back() == '/') continue;  // a directory
    member.compressed_size = size;
    member.uncompressed_size = size;
    mask_member_name(member.name);
    if (target.in_place) {
      if (!place_member_data(target, member, size + padding)) return;
    } else {
      // Copies from a stream that cannot seek are kept compressed.
      member.location = MemberLocation::Memory;
      member.method = kMethodDeflate;
      if (!deflate_member_bytes(target.source, size, member.data) || !skip_exactly(target.source, padding)) return;
      member.compressed_size = static_cast<int64_t>(member.data.size());
    }
    target.handle.members.push_back(std::move(member));
  }
}

}  // namespace melvanor::io
