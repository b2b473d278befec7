// ZIP archives, read through their local file headers in sequence (the central
// directory at the end is not needed).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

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
constexpr uint16_t kFlagSizesAfterData = 0x08;  // the sizes follow the data (a streamed archive)
constexpr uint16_t kZip64Extra = 0x0001;
constexpr int64_t kSizeInZip64 = 0xFFFFFFFF;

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

// After the signature of a data descriptor (or its CRC when it has no signature): its
// remaining fields (`rest` bytes with 32-bit sizes, 8 more with 64-bit ones), then the
// next signature into `signature`.
bool skip_data_descriptor(URL& source, int64_t rest, uint8_t* signature) {
  if (!skip_exactly(source, rest) || !read_exactly(source, signature, 4)) return false;
  if (is(signature, kLocalHeader) || is(signature, kCentralHeader)) return true;
  return skip_exactly(source, 4) && read_exactly(source, signature, 4);
}

// A Deflate member of a streamed archive has no compressed size in its local header,
// but its data show their own end: they are inflated once to find it. In place the
// source is left just after the data; otherwise the data are copied into the member,
// read byte by byte so that nothing after them is taken from a stream that cannot go
// back. False when the data are broken, cut short or longer than a member may be.
bool place_streamed_member(ListingTarget& target, ArchiveMember& member) {
  URL& source = target.source;
  const int64_t start = target.in_place ? tell_url(source) : 0;
  if (start < 0) return false;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  unsigned char input[4096];
  unsigned char output[16384];
  int status = Z_OK;
  while (status == Z_OK || status == Z_BUF_ERROR) {
    if (z.avail_in == 0) {
      const int64_t got = read_url(source, input, target.in_place ? sizeof input : 1);
      if (got <= 0) break;
      if (!target.in_place) member.data.insert(member.data.end(), input, input + got);
      z.next_in = input;
      z.avail_in = static_cast<uInt>(got);
    } else if (status == Z_BUF_ERROR) {
      break;  // no progress with input and room for output
    }
    z.next_out = output;
    z.avail_out = sizeof output;
    status = inflate(&z, Z_NO_FLUSH);
    if (z.total_in > static_cast<uLong>(kMaxMemberSize) || z.total_out > static_cast<uLong>(kMaxMemberSize)) break;
  }
  const bool ended = status == Z_STREAM_END;
  member.compressed_size = static_cast<int64_t>(z.total_in);
  member.uncompressed_size = static_cast<int64_t>(z.total_out);
  inflateEnd(&z);
  if (!ended) return false;
  if (!target.in_place) {
    member.location = MemberLocation::Memory;
    return true;
  }
  member.location = MemberLocation::Source;
  member.position = start;
  return seek_url(source, start + member.compressed_size, SEEK_SET) >= 0;
}

// Sizes too large for 32 bits (or unknown when the archive was written, as zip does
// for standard input) are 0xFFFFFFFF in the local header and come, 64 bits each, in
// the ZIP64 extra field (id 1): the original size, then the compressed size, each only
// when its local field says so. False when the extra field lacks one that is needed.
bool read_zip64_sizes(const std::vector<uint8_t>& extra, int64_t& compressed, int64_t& uncompressed) {
  ByteReader r(extra.data(), extra.size());
  while (r.remaining() >= 4) {
    const uint16_t id = r.u16le();
    const uint16_t size = r.u16le();
    if (id != kZip64Extra) {
      r.skip(size);
      continue;
    }
    ByteReader field(extra.data() + r.position(), std::min<size_t>(size, r.remaining()));
    auto read64 = [&field](int64_t& value) {
      const uint64_t low = field.u32le();
      const uint64_t high = field.u32le();
      value = high != 0 ? kMaxMemberSize + 1 : static_cast<int64_t>(low);  // beyond any member kept
    };
    if (uncompressed == kSizeInZip64) read64(uncompressed);
    if (compressed == kSizeInZip64) read64(compressed);
    return !field.failed();
  }
  return false;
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
  bool have_signature = true;  // the next entry's signature is already read
  for (;;) {
    if (!have_signature && !read_exactly(source, signature, 4)) return;
    have_signature = false;
    if (is(signature, kDataDescriptor) && !skip_data_descriptor(source, 12, signature)) return;
    if (!is(signature, kLocalHeader)) return;

    uint8_t fixed[kLocalHeaderRest];
    if (!read_exactly(source, fixed, sizeof fixed)) return;
    ByteReader r(fixed, sizeof fixed);
    r.skip(2);  // version needed
    const uint16_t flags = r.u16le();
    const uint16_t method = r.u16le();
    r.skip(8);  // time, date, CRC
    int64_t compressed = r.u32le();
    int64_t uncompressed = r.u32le();
    const uint16_t name_length = r.u16le();
    const uint16_t extra_length = r.u16le();
    const int32_t code = method_code(method, flags);
    if (r.failed() || code == -2 || name_length > kMaxNameLength) return;

    ArchiveMember member;
    member.name.resize(name_length);
    std::vector<uint8_t> extra(extra_length);
    if (!read_exactly(source, member.name.data(), name_length) || !read_exactly(source, extra.data(), extra_length)) {
      return;
    }
    if ((compressed == kSizeInZip64 || uncompressed == kSizeInZip64) &&
        !read_zip64_sizes(extra, compressed, uncompressed)) {
      return;
    }
    if (compressed > kMaxMemberSize || uncompressed > kMaxMemberSize) return;
    std::replace(member.name.begin(), member.name.end(), '\\', '/');
    mask_member_name(member.name);
    if (compressed == 0 && !member.name.empty() && member.name.back() == '/') continue;  // a directory
    member.method = code;
    member.compressed_size = compressed;
    member.uncompressed_size = uncompressed;
    const bool streamed = (flags & kFlagSizesAfterData) != 0 && code == kMethodDeflate && compressed == 0;
    if (!(streamed ? place_streamed_member(target, member) : place_member_data(target, member, compressed))) return;
    target.handle.members.push_back(std::move(member));
    if (streamed) {
      // The data descriptor follows, with its signature or starting with the CRC.
      if (!read_exactly(source, signature, 4)) return;
      if (!is(signature, kDataDescriptor) && !skip_data_descriptor(source, 8, signature)) return;
      have_signature = true;
    }
  }
}

}  // namespace melvanor::io
