// LHA archives: headers of levels 0, 1 and 2 with their extended headers, each
// followed by the member's compressed data.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "io/ArchiveListers.h"
#include "io/ByteReader.h"

namespace melvanor::io {

namespace {

constexpr size_t kCommonHeader = 21;  // up to and including the level byte
constexpr size_t kMaxName = 1022;
constexpr int64_t kMacHeader = 128;
constexpr uint8_t kExtFileName = 0x01;
constexpr uint8_t kExtDirectory = 0x02;

// The method code of a method text, or -1 when it is not one of the list.
int32_t lha_method(const uint8_t* text) {
  for (size_t i = 0; i < std::size(kLhaMethodNames); ++i) {
    if (std::memcmp(text, kLhaMethodNames[i], 5) == 0) return kMethodLh0 + static_cast<int32_t>(i);
  }
  return -1;
}

struct LhaHeader {
  int32_t method = -1;
  int64_t compressed = 0;
  int64_t uncompressed = 0;
  uint8_t os = 0;
  std::string file_name;
  std::string directory;
};

// Reads the chain of extended headers that starts with one of `next` bytes. Each
// holds its type, its data and the size of the next one (0: none); a size below 3
// ends the chain. `budget` bounds the bytes the chain may take (the rest of a level-2
// header, or the data of a level-1 entry) and is lowered by what was read. False when
// the chain is cut short or passes its budget.
bool read_extended_headers(URL& source, uint16_t next, int64_t& budget, LhaHeader& header) {
  std::vector<uint8_t> ext;
  while (next >= 3) {
    if (next > budget) return false;
    ext.resize(next);
    if (!read_exactly(source, ext.data(), next)) return false;
    budget -= next;
    const size_t data_length = next - 3u;
    const char* data = reinterpret_cast<const char*>(ext.data() + 1);
    if (ext[0] == kExtFileName) {
      header.file_name.assign(data, data_length);
    } else if (ext[0] == kExtDirectory) {
      header.directory.assign(data, data_length);
      for (char& c : header.directory) {
        if (c == '\xff' || c == '\\') c = '/';
      }
      if (!header.directory.empty() && header.directory.back() != '/') header.directory += '/';
    }
    next = static_cast<uint16_t>(ext[next - 2] | ext[next - 1] << 8);
  }
  return true;
}

// The member name by the operating system that wrote the archive.
std::string member_name(const LhaHeader& header) {
  std::string name = header.directory + header.file_name;
  if (name.size() > kMaxName) name.resize(kMaxName);
  auto lower_all = [&name] {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  switch (header.os) {
    case 'M':  // MS-DOS
      std::replace(name.begin(), name.end(), '\\', '/');
      lower_all();
      break;
    case 'm':  // Macintosh
      for (char& c : name) {
        if (c == ':') {
          c = '/';
        } else if (c == '/') {
          c = ':';
        }
      }
      break;
    case 'H':
    case 'U':
      break;
    default:
      std::replace(name.begin(), name.end(), '\\', '/');
      if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) lower_all();
      break;
  }
  return name;
}

// Reads the rest of a header whose first 21 bytes are `start`. False for a corrupt
// header or an unknown level.
bool read_header(URL& source, const uint8_t* start, LhaHeader& header) {
  ByteReader common(start, kCommonHeader);
  const uint16_t size_field = common.u16le();
  uint8_t method_text[5];
  common.bytes(method_text);
  header.method = lha_method(method_text);
  header.compressed = common.u32le();
  header.uncompressed = common.u32le();
  common.skip(5);  // time, attribute
  const uint8_t level = common.u8();
  if (level == 2) {
    // The whole header, with its extended headers, is `size_field` bytes long.
    uint8_t rest[5];  // CRC, operating system, size of the first extended header
    if (!read_exactly(source, rest, sizeof rest)) return false;
    ByteReader r(rest, sizeof rest);
    r.skip(2);
    header.os = r.u8();
    const uint16_t next = r.u16le();
    int64_t budget = static_cast<int64_t>(size_field) - static_cast<int64_t>(kCommonHeader + sizeof rest);
    if (budget < 0 || !read_extended_headers(source, next, budget, header)) return false;
    return skip_exactly(source, budget);  // padding up to the header's size
  }
  if (level > 1) return false;
  // Levels 0 and 1: a one-byte size of what follows the first two bytes.
  const int64_t header_size = (size_field & 0xFF) + 2;
  const int64_t rest_length = header_size - static_cast<int64_t>(kCommonHeader);
  uint8_t rest[256];
  if (rest_length < 1 || !read_exactly(source, rest, rest_length)) return false;
  ByteReader r(rest, static_cast<size_t>(rest_length));
  const uint8_t name_length = r.u8();
  std::span<const uint8_t> name = r.take(name_length);
  r.skip(2);  // CRC
  if (r.failed()) return false;
  header.file_name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  for (char& c : header.file_name) {
    if (c == '\xff') c = '/';
  }
  if (level == 0) {
    if (r.remaining() > 0) header.os = r.u8();
    return true;
  }
  header.os = r.u8();
  const uint16_t next = r.u16le();
  if (r.failed()) return false;
  // Level 1 counts the extended headers in the compressed size.
  int64_t budget = header.compressed;
  if (!read_extended_headers(source, next, budget, header)) return false;
  header.compressed = budget;
  return true;
}

}  // namespace

void list_lha(ListingTarget& target) {
  URL& source = target.source;
  for (bool first = true;; first = false) {
    uint8_t start[kCommonHeader];
    if (!read_exactly(source, start, 1)) return;
    if (start[0] == 0) {
      // The end of the archive, or a 128-byte header in front of it.
      if (!first || !skip_exactly(source, kMacHeader - 1) || !read_exactly(source, start, 1) || start[0] == 0) return;
    }
    if (!read_exactly(source, start + 1, kCommonHeader - 1)) return;
    LhaHeader header;
    if (!read_header(source, start, header)) return;
    if (header.compressed > kMaxMemberSize || header.uncompressed > kMaxMemberSize) return;
    if (header.method < 0 || header.method == kMethodLhd) {
      if (!skip_exactly(source, header.compressed)) return;
      continue;
    }
    ArchiveMember member;
    member.name = member_name(header);
    mask_member_name(member.name);
    member.method = header.method;
    member.compressed_size = header.compressed;
    member.uncompressed_size = header.uncompressed;
    if (!place_member_data(target, member, header.compressed)) return;
    target.handle.members.push_back(std::move(member));
  }
}

}  // namespace melvanor::io
