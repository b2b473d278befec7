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
constexpr size_t kTypeOffset = 156;
constexpr size_t kLinkOffset = 157;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345;
constexpr size_t kPrefixField = 155;
constexpr size_t kMacHeader = 128;
// Names that entries of their own carry (GNU long names, pax paths) are read up to
// this size; longer ones leave the header's own name.
constexpr int64_t kMaxLongName = 4096;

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

std::string field_text(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// Entry types: '0' (and NUL in old archives) and '7' hold a file; '1' is another name
// of a file listed before. 'L' holds the next entry's name (GNU), 'x' the next entry's
// attributes, among them its path (pax); every other type (symbolic links,
// directories, devices, global attributes, ...) holds no file of its own and is
// skipped with its data.
bool is_file_type(uint8_t type) { return type == '0' || type == '\0' || type == '7'; }

// The value of the "path" record of pax attributes (records "LENGTH KEY=VALUE\n",
// LENGTH counting the whole record); empty when there is none.
std::string pax_path(const std::string& records) {
  std::string path;
  size_t at = 0;
  while (at < records.size()) {
    const size_t blank = records.find(' ', at);
    if (blank == std::string::npos || blank == at || blank - at > 9) break;
    size_t length = 0;
    for (size_t i = at; i < blank; ++i) {
      if (records[i] < '0' || records[i] > '9') return path;
      length = length * 10 + static_cast<size_t>(records[i] - '0');
    }
    if (length <= blank + 1 - at || length > records.size() - at || records[at + length - 1] != '\n') break;
    const std::string record = records.substr(blank + 1, at + length - 1 - (blank + 1));
    if (record.compare(0, 5, "path=") == 0) path = record.substr(5);
    at += length;
  }
  return path;
}

// The entry's name: the long name an entry before it gave, else its name field, after
// the prefix field in POSIX archives ("ustar" NUL; the older GNU layout, "ustar  ",
// has other fields there).
std::string entry_name(const uint8_t* block, std::string& long_name) {
  std::string name;
  if (!long_name.empty()) {
    name.swap(long_name);
  } else {
    name = field_text(block, kNameField);
    const std::string prefix = block[kMagicOffset + 5] == '\0' ? field_text(block + kPrefixOffset, kPrefixField) : "";
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  mask_member_name(name);
  return name;
}

// Reads the data of a name-carrying entry and its padding; false when the stream ends.
// `text` stays empty when the data are too long to be a name.
bool read_entry_text(URL& source, int64_t size, int64_t padding, std::string& text) {
  text.clear();
  if (size > kMaxLongName) return skip_exactly(source, size + padding);
  text.resize(static_cast<size_t>(size));
  if (!read_exactly(source, text.data(), size) || !skip_exactly(source, padding)) return false;
  return true;
}

}  // namespace

void list_tar(ListingTarget& target) {
  uint8_t block[kTarBlock];
  std::string long_name;  // from a GNU long-name or pax entry, for the next member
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
    const uint8_t type = block[kTypeOffset];
    if (type == 'L' || type == 'x') {
      std::string text;
      if (!read_entry_text(target.source, size, padding, text)) return;
      if (type == 'L') text.resize(strnlen(text.c_str(), text.size()));
      long_name = type == 'L' ? text : pax_path(text);
      continue;
    }
    if (type == '1') {
      // A hard link: the file's data under another name.
      std::string name = entry_name(block, long_name);
      std::string target_name = field_text(block + kLinkOffset, kNameField);
      mask_member_name(target_name);
      std::vector<ArchiveMember>& members = target.handle.members;
      for (size_t i = members.size(); i-- > 0;) {
        if (members[i].name != target_name) continue;
        ArchiveMember link = members[i];
        link.name = std::move(name);
        members.push_back(std::move(link));
        break;
      }
      if (!skip_exactly(target.source, size + padding)) return;
      continue;
    }
    if (!is_file_type(type)) {
      if (type != 'K') long_name.clear();  // a long link target leaves the long name
      if (!skip_exactly(target.source, size + padding)) return;
      continue;
    }
    ArchiveMember member;
    member.name = entry_name(block, long_name);
    if (size == 0 && !member.name.empty() && member.name.back() == '/') continue;  // a directory
    member.compressed_size = size;
    member.uncompressed_size = size;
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
