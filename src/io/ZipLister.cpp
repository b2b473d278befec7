// ZIP archives, read through their local file headers in sequence (the central
// directory at the end is not needed).
#include <algorithm>
#include <cstring>

#include "io/ArchiveListers.h"
#include "io/ByteReader.h"

namespace melvanor::io {

namespace {

constexpr uint8_t kLocalHeader[4] = {'P', 'K', 3, 4};
constexpr uint8_t kDataDescriptor[4] = {'P', 'K', 7, 8};
constexpr uint8_t kCentralHeader[4] = {'P', 'K', 1, 2};
constexpr size_t kLocalHeaderRest = 26;  // the fixed fields after the signature
constexpr uint16_t kMaxNameLength = 510;
constexpr uint16_t kFlagLargeWindow = 0x02;  // implode: 8 KB window
constexpr uint16_t kFlagThreeTrees = 0x04;   // implode: literals coded too

bool is(const uint8_t* bytes, const uint8_t (&signature)[4]) { return std::memcmp(bytes, signature, 4) == 0; }

bool is_signature(const uint8_t* bytes) { return bytes[0] == 'P' && bytes[1] == 'K'; }

// The internal method code of a ZIP method, or -2 for a method that ends the listing.
int32_t method_code(uint16_t method, uint16_t flags) {
  switch (method) {
    case 0:
      return kMethodStored;
    case 1:
      return kMethodZipShrunk;
    case 2:
    case 3:
    case 4:
    case 5:
      return kMethodZipShrunk + (method - 1);
    case 6: {
      // 11: 8 KB and three trees, 12: 4 KB and three, 13: 8 KB and two, 14: 4 KB and two.
      const int32_t window = (flags & kFlagLargeWindow) != 0 ? 0 : 1;
      const int32_t trees = (flags & kFlagThreeTrees) != 0 ? 0 : 2;
      return kMethodImplode8k3 + window + trees;
    }
    case 7:
      return kMethodZipTokenized;
    case 8:
      return kMethodDeflate;
    default:
      return -2;
  }
}

// After a data-descriptor signature: its CRC and sizes (12 bytes, or 20 with 64-bit
// sizes), then the next signature into `signature`.
bool skip_data_descriptor(URL& source, uint8_t* signature) {
  uint8_t fields[12];
  if (!read_exactly(source, fields, sizeof fields) || !read_exactly(source, signature, 4)) return false;
  if (is(signature, kLocalHeader) || is(signature, kCentralHeader)) return true;
  return read_exactly(source, fields, 4) && read_exactly(source, signature, 4);
}

}  // namespace

void list_zip(ListingTarget& target) {
  URL& source = target.source;
  uint8_t signature[4];
  if (!read_exactly(source, signature, 4)) return;
  // A 128-byte header in front of the archive.
  if (!is_signature(signature) && signature[0] == '0') {
    if (!skip_exactly(source, 124) || !read_exactly(source, signature, 4)) return;
  }
  for (bool first = true;; first = false) {
    if (!first && !read_exactly(source, signature, 4)) return;
    if (is(signature, kDataDescriptor) && !skip_data_descriptor(source, signature)) return;
    if (!is(signature, kLocalHeader)) return;

    uint8_t fixed[kLocalHeaderRest];
    if (!read_exactly(source, fixed, sizeof fixed)) return;
    ByteReader r(fixed, sizeof fixed);
    r.skip(2);  // version needed
    const uint16_t flags = r.u16le();
    const uint16_t method = r.u16le();
    r.skip(8);  // time, date, CRC
    const int64_t compressed = r.u32le();
    const int64_t uncompressed = r.u32le();
    const uint16_t name_length = r.u16le();
    const uint16_t extra_length = r.u16le();
    const int32_t code = method_code(method, flags);
    if (r.failed() || code == -2 || name_length > kMaxNameLength) return;
    if (compressed > kMaxMemberSize || uncompressed > kMaxMemberSize) return;

    ArchiveMember member;
    member.name.resize(name_length);
    if (!read_exactly(source, member.name.data(), name_length) || !skip_exactly(source, extra_length)) return;
    std::replace(member.name.begin(), member.name.end(), '\\', '/');
    mask_member_name(member.name);
    if (compressed == 0 && !member.name.empty() && member.name.back() == '/') continue;  // a directory
    member.method = code;
    member.compressed_size = compressed;
    member.uncompressed_size = uncompressed;
    if (!place_member_data(target, member, compressed)) return;
    target.handle.members.push_back(std::move(member));
  }
}

}  // namespace melvanor::io
