// MIME mail read as an archive: every part of the message (through nested multipart
// levels) becomes a member, decoded by its transfer encoding when it is opened. A part
// that is itself an archive is listed as that archive's members.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/MemoryBuffer.h"
#include "io/ArchiveListers.h"

namespace melvanor::io {

namespace {

constexpr int64_t kMaxHeaderLine = 8191;
constexpr size_t kMaxNesting = 16;
constexpr size_t kMaxBoundary = 256;
constexpr int32_t kSearchLines = 1024;  // lines searched for "begin " or a BinHex note
constexpr int64_t kMacHeader = 128;

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool starts_with_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// One line of the mail, without its CR and LF, with the source position it starts at.
// A line longer than the buffer is read in pieces; only the first starts a line.
struct MailLine {
  std::string text;
  int64_t start = 0;
  bool line_start = true;
};

class MailReader {
 public:
  explicit MailReader(URL& source) : source_(source) {}

  bool next(MailLine& line) {
    if (pushed_back_) {
      pushed_back_ = false;
      line = pending_;
      return true;
    }
    line.start = tell_url(source_);
    char buffer[kMaxHeaderLine + 1];
    if (line.start < 0 || read_url_line(source_, buffer, sizeof buffer) == nullptr) return false;
    size_t length = std::strlen(buffer);
    line.line_start = at_line_start_;
    // A NUL inside the line hides its end from strlen: what follows is a new piece.
    at_line_start_ = length > 0 && buffer[length - 1] == '\n';
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
    line.text.assign(buffer, length);
    return true;
  }
  void push_back(const MailLine& line) {
    pending_ = line;
    pushed_back_ = true;
  }
  int64_t position() { return pushed_back_ ? pending_.start : tell_url(source_); }

 private:
  URL& source_;
  bool at_line_start_ = true;
  bool pushed_back_ = false;
  MailLine pending_;
};

struct PartHeader {
  bool multipart = false;
  std::string boundary;
  std::string file_name;
  std::string type_name;  // the "name=" parameter of the content type
  std::string encoding;
  bool has_encoding = false;
};

// The text between the double quotes after `key` (which ends with '"').
bool quoted_after(const char* value, const char* key, bool ignore_case, std::string& out) {
  const size_t key_length = std::strlen(key);
  for (const char* p = value; *p != '\0'; ++p) {
    if ((ignore_case ? strncasecmp(p, key, key_length) : std::strncmp(p, key, key_length)) != 0) continue;
    const char* start = p + key_length;
    const char* end = std::strchr(start, '"');
    if (end == nullptr) return false;
    out.assign(start, static_cast<size_t>(end - start));
    return true;
  }
  return false;
}

void examine_header(const std::string& line, PartHeader& header, size_t depth) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || !starts_with(line, "Content-")) return;
  const std::string name = line.substr(8, colon - 8);
  size_t v = colon + 1;
  while (v < line.size() && line[v] == ' ') ++v;
  const char* value = line.c_str() + v;
  if (name == "Type") {
    if (starts_with_nocase(value, "multipart/mixed")) {
      std::string boundary;
      // Deeper levels than the limit, and over-long boundaries, stay plain parts.
      if (quoted_after(value, "boundary=\"", true, boundary) && !boundary.empty() &&
          boundary.size() <= kMaxBoundary && depth < kMaxNesting) {
        header.multipart = true;
        header.boundary = boundary;
      }
    } else {
      quoted_after(value, "name=\"", true, header.type_name);
    }
  } else if (name == "Disposition") {
    quoted_after(value, "filename=\"", false, header.file_name);
  } else if (name == "Transfer-Encoding") {
    header.encoding = value;
    while (!header.encoding.empty() && header.encoding.back() == ' ') header.encoding.pop_back();
    header.has_encoding = true;
  }
}

// Reads header lines up to the first line that starts with neither a letter nor a
// blank; such a line, unless empty, is left for the body. False at the end of the mail.
bool read_part_header(MailReader& reader, PartHeader& header, size_t depth) {
  std::string current;
  MailLine line;
  bool any = false;
  for (;;) {
    if (!reader.next(line)) {
      if (!current.empty()) examine_header(current, header, depth);
      return any;
    }
    any = true;
    const unsigned char first = line.text.empty() ? 0 : static_cast<unsigned char>(line.text[0]);
    if (line.line_start && (first == ' ' || first == '\t') && !current.empty()) {
      for (char& c : line.text) {
        if (c == '\t') c = ' ';
      }
      if (current.size() + line.text.size() <= static_cast<size_t>(kMaxHeaderLine)) current += line.text;
      continue;
    }
    if (!current.empty()) examine_header(current, header, depth);
    current.clear();
    if (!line.line_start) continue;  // the rest of an over-long header line
    if (!std::isalpha(first)) {
      if (!line.text.empty()) reader.push_back(line);
      return true;
    }
    current = line.text;
  }
}

// The file name of a "begin <mode> <name>" line.
std::string uuencode_name(const std::string& line) {
  size_t p = 6;
  while (p < line.size() && line[p] == ' ') ++p;
  while (p < line.size() && line[p] != ' ') ++p;  // the mode
  while (p < line.size() && line[p] == ' ') ++p;
  std::string name = line.substr(p);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  return name;
}

struct PartBody {
  int64_t start = 0;
  int64_t end = 0;
  int32_t method = kMethodStored;
  std::string uu_name;
  bool closes_level = false;  // ended by the closing boundary of its level
};

// Reads the body up to the next boundary line of the current level (or the end), and
// finds the encoding of a part without an encoding header from its first lines.
void read_part_body(MailReader& reader, const PartHeader& header, const std::string* boundary, PartBody& body) {
  body.start = reader.position();
  body.end = body.start;
  const bool search = !header.has_encoding;
  const bool find_begin = search || header.encoding == "X-uuencode";
  if (header.has_encoding) {
    if (header.encoding == "base64") body.method = kMethodBase64;
    if (header.encoding == "quoted-printable") body.method = kMethodQuotedPrintable;
    if (header.encoding == "X-uuencode") body.method = kMethodUuencode;
  }
  const std::string marker = boundary != nullptr ? "--" + *boundary : std::string();
  bool found = false;
  bool binhex_note = false;
  int32_t lines = 0;
  MailLine line;
  while (reader.next(line)) {
    if (line.line_start && boundary != nullptr && starts_with(line.text, marker.c_str())) {
      body.end = line.start;
      body.closes_level = line.text.compare(marker.size(), 2, "--") == 0;
      return;
    }
    body.end = reader.position();
    if (found || !line.line_start || lines >= kSearchLines || line.text.size() > 511) continue;
    ++lines;
    if (binhex_note) {
      const size_t colon = line.text.find(':');
      if (colon != std::string::npos) {
        body.method = kMethodBinhex;
        body.start = line.start + static_cast<int64_t>(colon) + 1;
        found = true;
      }
    } else if (find_begin && starts_with(line.text, "begin ")) {
      body.method = kMethodUuencode;
      body.uu_name = uuencode_name(line.text);
      body.start = line.start;
      found = true;
    } else if (search && (starts_with(line.text, "(This file") || starts_with(line.text, "(Convert with"))) {
      binhex_note = true;
    }
  }
}

// Decodes a whole part into memory and lists it as an archive of `kind`; its members
// join the mail's members.
void add_nested_archive(ListingTarget& target, ArchiveKind kind, const ArchiveMember& part) {
  ArchiveHandlePtr mail = std::make_shared<ArchiveHandle>();
  mail->mode = ArchiveMode::InPlace;
  mail->source = std::shared_ptr<URL>(&target.source, [](URL*) {});  // borrowed while listing
  mail->members.push_back(part);
  UrlPtr decoded = open_archive_member(mail, 0);
  if (!decoded) return;
  auto* buffer = new common::MemoryBuffer;
  common::buffer_init(*buffer);
  uint8_t block[4096];
  int64_t got;
  while ((got = read_url(*decoded, block, sizeof block)) > 0) common::buffer_append(*buffer, block, static_cast<size_t>(got));
  decoded.reset();
  UrlPtr memory = open_buffer_url(buffer, true);
  if (!memory) return;
  ArchiveHandle nested;
  list_container(kind, nested, std::move(memory));
  for (ArchiveMember& member : nested.members) {
    if (member.location == MemberLocation::Source) {
      member.location = MemberLocation::Nested;
      member.stream = nested.source;
    }
    target.handle.members.push_back(std::move(member));
  }
}

}  // namespace

void list_mime(ListingTarget& target) {
  URL& source = target.source;
  if (read_url_byte(source) == 0) {
    if (!skip_exactly(source, kMacHeader - 1)) return;
  } else {
    rewind_url(source);
  }
  MailReader reader(source);
  std::vector<std::string> boundaries;
  int32_t part_number = 0;
  for (;;) {
    const int64_t part_start = reader.position();
    PartHeader header;
    if (!read_part_header(reader, header, boundaries.size())) return;
    // The text in front of the first part of a multipart level is no part.
    if (header.multipart) boundaries.push_back(header.boundary);
    PartBody body;
    read_part_body(reader, header, boundaries.empty() ? nullptr : &boundaries.back(), body);
    if (body.closes_level) boundaries.pop_back();
    if (!header.multipart) {
      ++part_number;
      std::string name = !header.file_name.empty() ? header.file_name
                         : !body.uu_name.empty()   ? body.uu_name
                                                   : header.type_name;
      const int64_t length = body.end - body.start;
      if (length > kMaxMemberSize) return;
      if (length > 0 || !name.empty()) {
        if (name.empty()) name = "part" + std::to_string(part_number);
        ArchiveMember member;
        member.name = name;
        mask_member_name(member.name);
        member.method = body.method;
        member.location = MemberLocation::Source;
        member.position = body.start;
        member.compressed_size = std::max<int64_t>(length, 0);
        const ArchiveKind kind = archive_kind(name.c_str());
        if (kind >= kArchiveTar && kind <= kArchiveLha) {
          // Decoding the part moves the source; the next part starts where this one ended.
          const int64_t resume = tell_url(source);
          add_nested_archive(target, kind, member);
          if (seek_url(source, resume, SEEK_SET) == -1) return;
        } else {
          target.handle.members.push_back(std::move(member));
        }
      }
    }
    if (reader.position() <= part_start) return;  // every part moves on
  }
}

}  // namespace melvanor::io
