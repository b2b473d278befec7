// The archive list: recognising archives by name, opening and listing them once, the
// lookup of members by pattern and the expansion of archive names into member names.
#include <strings.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/StringList.h"
#include "io/Archive.h"
#include "io/ArchiveListers.h"
#include "io/UrlSource.h"
#include "io/WildcardMatch.h"

namespace melvanor::io {

namespace {

// A text shorter than the prefix differs at its terminator, so it fails without being read past
// its end.
bool has_prefix_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool ends_with_nocase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The length test comes first; otherwise the pointer would start before a text shorter than the
  // suffix.
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Both prefixes are five characters long, and open_mail relies on that when it steps over them.
bool is_mail_name(const char* name) { return has_prefix_nocase(name, "mail:") || has_prefix_nocase(name, "mime:"); }

// The archive part of a name: everything before the first '#'.
std::string archive_part(const char* name) {
  // Splitting at the first '#' leaves later ones to the pattern: "a.zip#b#c" is archive "a.zip"
  // with pattern "b#c".
  const char* hash = std::strchr(name, '#');
  return hash != nullptr ? std::string(name, static_cast<size_t>(hash - name)) : std::string(name);
}

// The member pattern of a name: what follows the first '#', or none.
const char* member_pattern(const char* name) {
  const char* hash = std::strchr(name, '#');
  return hash != nullptr ? hash + 1 : nullptr;
}

// No pattern, or an empty one, matches every member. Expansion uses this; find_archive_member
// instead takes member 0 in that case.
bool pattern_matches(const char* pattern, const std::string& member) {
  return pattern == nullptr || pattern[0] == '\0' || wildcard_match(pattern, member.c_str(), true) == 1;
}

// Compares the whole name, letter case included. The pointer goes into the vector and is invalid
// once an entry is added. A miss leaves last_found as it was.
ArchiveListEntry* find_entry(ArchiveList& list, const std::string& name) {
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].name == name) {
      list.last_found = static_cast<int32_t>(i);
      return &list.entries[i];
    }
  }
  return nullptr;
}

// A mail file whose name ends in ".gz" is read through the Deflate decoder when its
// content has a gzip header.
UrlPtr open_mail_source(const char* file_name) {
  UrlPtr source = open_url(file_name);
  if (!source) return nullptr;
  const size_t length = std::strlen(file_name);
  if (length < 3 || strcasecmp(file_name + length - 3, ".gz") != 0) return source;
  // The gzip test below reads from the source, so it must be possible to go back if the header is
  // missing. The caching stream provides that for a source that cannot seek.
  if (!url_can_seek(*source)) {
    source = open_cache_url(std::move(source));
    if (!source) return nullptr;
  }
  if (gzip_header_length(*source) == 4) {
    stop_url_caching(*source);
    return open_inflate_url(std::move(source), -1);
  }
  // The test has moved the position, so plain mail has to start again from the beginning.
  rewind_url(*source);
  return source;
}

ArchiveHandlePtr open_mail(const char* name) {
  // A name recognised by its ".mime" ending has no prefix to remove.
  if (is_mail_name(name)) name += 5;
  UrlPtr source = open_mail_source(name);
  if (!source) return nullptr;
  // Mail is always read in place; a stream that cannot seek keeps what it delivered.
  if (!url_can_seek(*source)) {
    source = open_cache_url(std::move(source));
    if (!source) return nullptr;
  }
  auto handle = std::make_shared<ArchiveHandle>();
  handle->mode = ArchiveMode::InPlace;
  rewind_url(*source);
  ListingTarget target{*handle, *source, true};
  list_mime(target);
  // The caching stream now holds all of the mail; its source is no longer needed.
  if (source->kind == kUrlCache) release_cache_source(*source);
  // The handle takes over the source because the members listed above are read from it after this
  // function has returned.
  handle->source = std::shared_ptr<URL>(std::move(source));
  return handle;
}

ArchiveHandlePtr open_directory_archive(const char* name) {
  // "dir:midi" becomes "midi", and "dir:" alone becomes the current directory.
  std::string path = has_prefix_nocase(name, "dir:") ? name + 4 : name;
  if (path.empty()) path = ".";
  auto handle = std::make_shared<ArchiveHandle>();
  handle->mode = ArchiveMode::Directory;
  // list_directory returns nothing, so errno is how a failure shows here. An old value left in it
  // would make a good listing look failed.
  errno = 0;
  list_directory(*handle, path.c_str());
  if (errno != 0) return nullptr;
  return handle;
}

}  // namespace

ArchiveList& archive_list() {
  static ArchiveList list;
  return list;
}

ArchiveKind archive_kind(const char* name) {
  if (name == nullptr) return kArchiveNone;
  if (is_mail_name(name)) return kArchiveMime;
  const std::string part = archive_part(name);
  struct Suffix {
    const char* text;
    ArchiveKind kind;
  };
  // Tested against the part before '#', ignoring letter case. ".tar" does not catch "x.tar.gz",
  // because that name ends in ".gz".
  static constexpr Suffix kSuffixes[] = {{".tar", kArchiveTar},  {".tar.gz", kArchiveTarGz}, {".tgz", kArchiveTarGz},
                                         {".zip", kArchiveZip},  {".lzh", kArchiveLha},      {".lha", kArchiveLha},
                                         {".mime", kArchiveMime}, {"/", kArchiveDirectory}};
  for (const Suffix& s : kSuffixes) {
    if (ends_with_nocase(part, s.text)) return s.kind;
  }
  // Reached when no suffix matched, so a suffix decides before the directory test does.
  if (!part.empty() && directory_url_kind().accepts(part.c_str())) return kArchiveDirectory;
  return kArchiveNone;
}

// Failures here leave the handle without members instead of reporting an error. open_archive
// therefore returns a valid but empty handle for a ".tgz" that is not gzip data, and null when the
// file itself cannot be opened.
void list_container(ArchiveKind kind, ArchiveHandle& handle, UrlPtr source) {
  if (kind == kArchiveTarGz) {
    if (gzip_header_length(*source) != 4) return;  // not gzip data: no members
    source = open_inflate_url(std::move(source), -1);
    if (!source) return;
  }
  // Asked after any gzip layer has been put on, so for a compressed tar the answer is that of the
  // decoding stream and not of the file below it.
  const bool in_place = url_can_seek(*source);
  handle.mode = in_place ? ArchiveMode::InPlace : ArchiveMode::InMemory;
  if (in_place) rewind_url(*source);
  ListingTarget target{handle, *source, in_place};
  switch (kind) {
    case kArchiveTar:
    case kArchiveTarGz:
      list_tar(target);
      break;
    case kArchiveZip:
      list_zip(target);
      break;
    case kArchiveLha:
      list_lha(target);
      break;
    // Mail and directories have their own openers in open_archive.
    default:
      break;
  }
  // Members listed in place need the source later. Otherwise they hold copies of their bytes, and
  // the source is closed when this function returns.
  if (in_place) handle.source = std::shared_ptr<URL>(std::move(source));
}

ArchiveHandlePtr open_archive(const char* name) {
  const ArchiveKind kind = archive_kind(name);
  if (kind == kArchiveNone) {
    set_url_failure(ENOENT, ENOENT);
    return nullptr;
  }
  const std::string part = archive_part(name);
  if (kind == kArchiveMime) return open_mail(part.c_str());
  if (kind == kArchiveDirectory) return open_directory_archive(part.c_str());
  UrlPtr source = open_url(part.c_str());
  if (!source) return nullptr;
  auto handle = std::make_shared<ArchiveHandle>();
  list_container(kind, *handle, std::move(source));
  return handle;
}

void add_archive(ArchiveList& list, const char* name) {
  if (name == nullptr || archive_kind(name) == kArchiveNone) return;
  const std::string part = archive_part(name);
  for (const ArchiveListEntry& entry : list.entries) {
    // Failed entries count as listed too, which is what keeps a bad archive from being opened
    // again.
    if (entry.name == part) return;
  }
  // Cleared so that the errno read after the opening belongs to this archive.
  errno = 0;
  url_error = URLERR_NONE;
  ArchiveHandlePtr handle = open_archive(part.c_str());
  ArchiveListEntry entry;
  entry.name = part;
  entry.handle = handle;
  // Falls back to ENOENT because an error of 0 would mark the entry as opened.
  if (!handle) entry.error = errno != 0 ? errno : ENOENT;
  // Added at the end, so existing indices such as last_found stay right, but pointers to entries
  // may not. It also precedes the recursion below, where the duplicate test then finds this
  // archive and ends any loop.
  list.entries.push_back(std::move(entry));
  if (handle && handle->mode == ArchiveMode::Directory) {
    // Walks the members through the local handle, since the recursive calls may move the entries
    // of the list.
    for (const ArchiveMember& member : handle->members) {
      if (archive_kind(member.path.c_str()) != kArchiveNone) add_archive(list, member.path.c_str());
    }
  }
}

ArchiveListEntry* find_archive_member(ArchiveList& list, const char* name, int32_t& index) {
  index = -1;
  if (name == nullptr) return nullptr;
  ArchiveListEntry* entry = find_entry(list, archive_part(name));
  // A failed archive is returned with index -1 so that the caller can read its stored error. A
  // good archive with index -1 means that no member matched.
  if (entry == nullptr || !entry->handle) return entry;
  const char* pattern = member_pattern(name);
  if (pattern == nullptr || pattern[0] == '\0') {
    // Set without checking that the archive has any members; opening the member deals with an
    // empty one.
    index = 0;
    return entry;
  }
  const std::vector<ArchiveMember>& members = entry->handle->members;
  for (size_t i = 0; i < members.size(); ++i) {
    // The first match in listing order wins: "a.zip#*.mid" names the first MIDI file, however many
    // there are.
    if (wildcard_match(pattern, members[i].name.c_str(), true) == 1) {
      index = static_cast<int32_t>(i);
      break;
    }
  }
  return entry;
}

// Follows the same choice of member as find_archive_member, but works on a handle that need not be
// in a list.
UrlPtr open_archive_member_by_name(const ArchiveHandlePtr& handle, const char* pattern) {
  if (!handle) return missing_source();
  if (pattern == nullptr || pattern[0] == '\0') return open_archive_member(handle, 0);
  for (size_t i = 0; i < handle->members.size(); ++i) {
    if (wildcard_match(pattern, handle->members[i].name.c_str(), true) == 1) {
      return open_archive_member(handle, static_cast<int32_t>(i));
    }
  }
  set_url_failure(ENOENT, ENOENT);
  return nullptr;
}

std::string escape_member_name(const std::string& member) {
  std::string out;
  out.reserve(member.size());
  for (char c : member) {
    // "a[1].mid" becomes "a\[1].mid". The ']' can stay, as it has no special meaning without an
    // open '['.
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

char** expand_archive_names(ArchiveList& list, char** names, int32_t& count) {
  common::StringList out;
  common::string_list_init(out);
  auto add = [&out](const std::string& text) { common::string_list_add(out, text.data(), text.size()); };
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i];
    // Looks the archive up without opening it, so a name has to be added with add_archive
    // beforehand to be expanded. Unlisted and failed archives pass through unchanged.
    ArchiveListEntry* entry = archive_kind(name) != kArchiveNone ? find_entry(list, archive_part(name)) : nullptr;
    if (entry == nullptr || !entry->handle) {
      add(name);
      continue;
    }
    const char* pattern = member_pattern(name);
    const ArchiveHandlePtr handle = entry->handle;  // stays valid while entries grow
    const std::string archive = entry->name;
    for (const ArchiveMember& member : handle->members) {
      if (handle->mode != ArchiveMode::Directory) {
        // Escaping makes each result select exactly this member when it is looked up again as a
        // pattern.
        if (pattern_matches(pattern, member.name)) add(archive + "#" + escape_member_name(member.name));
        continue;
      }
      // A directory member that is a listed archive gives that archive's members.
      ArchiveListEntry* inner = find_entry(list, member.path);
      // The pattern is applied to the names inside the inner archive, not to the archive's own
      // file name: "midi/#*.mid" reaches "x.mid" inside a listed "midi/pack.zip". Inner
      // directories are not entered and are treated as ordinary members.
      if (inner != nullptr && inner->handle && inner->handle->mode != ArchiveMode::Directory) {
        const ArchiveHandlePtr inner_handle = inner->handle;
        for (const ArchiveMember& m : inner_handle->members) {
          if (pattern_matches(pattern, m.name)) add(member.path + "#" + escape_member_name(m.name));
        }
      } else if (pattern_matches(pattern, member.name)) {
        add(member.path);
      }
    }
  }
  // Written after the loop, which still needs the number of input names. The closing null is not
  // counted.
  count = static_cast<int32_t>(out.count);
  return common::string_list_to_array(out);
}

void free_archive_list(ArchiveList& list) {
  // Drops the list's share of each handle; one that is still held elsewhere lives on.
  list.entries.clear();
  list.last_found = -1;
}

UrlPtr open_archive_or_url(const char* name) {
  ArchiveList& list = archive_list();
  add_archive(list, name);
  // Adding the archive may leave an errno behind even when it succeeds, so it is cleared before
  // the actual opening.
  errno = 0;
  int32_t index = -1;
  ArchiveListEntry* entry = find_archive_member(list, name, index);
  if (entry != nullptr) {
    if (!entry->handle) {
      set_url_failure(entry->error, entry->error);
      return nullptr;
    }
    // Without a matching member the whole name, '#' included, goes to open_url, so a file with '#'
    // in its name can still be opened.
    if (index >= 0) return open_archive_member(entry->handle, index);
  }
  return open_url(name);
}

// Helpers shared by the listers.

bool read_exactly(URL& url, void* buffer, int64_t n) { return n <= 0 || read_url_full(url, buffer, n) == n; }

bool skip_exactly(URL& url, int64_t n) {
  if (n <= 0) return true;
  // A seek may pass the end unnoticed, so data cut short are reliably detected only on the reading
  // path below.
  if (url_can_seek(url)) return skip_url(url, n) >= 0;
  unsigned char discard[512];
  while (n > 0) {
    const int64_t got = read_url_full(url, discard, std::min<int64_t>(n, sizeof discard));
    if (got <= 0) return false;
    n -= got;
  }
  return true;
}

bool copy_member_bytes(URL& source, int64_t n, std::vector<uint8_t>& out) {
  unsigned char block[512];
  while (n > 0) {
    const int64_t got = read_url_full(source, block, std::min<int64_t>(n, sizeof block));
    // Bytes copied before the end was met stay in `out`.
    if (got <= 0) return false;
    out.insert(out.end(), block, block + got);
    n -= got;
  }
  return true;
}

bool deflate_member_bytes(URL& source, int64_t n, std::vector<uint8_t>& out) {
  z_stream z{};
  // Negative window bits select raw Deflate, without zlib header or checksum.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  unsigned char input[4096];
  unsigned char chunk[4096];
  bool ok = true;
  bool last = false;
  while (ok && !last) {
    int64_t got = 0;
    if (n > 0) {
      got = read_url_full(source, input, std::min<int64_t>(n, sizeof input));
      if (got <= 0) {
        ok = false;
        break;
      }
      n -= got;
    }
    // Set in the same pass as the last input. For n = 5000 the first pass feeds 4096 bytes and the
    // second feeds 904 and finishes; n = 0 still makes one pass, which writes a valid empty
    // stream.
    last = n == 0;
    z.next_in = input;
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      // Z_BUF_ERROR is not a failure here: it means that nothing was left to do after a chunk that
      // was filled exactly.
      if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return ok;
}

void mask_member_name(std::string& name) {
  for (char& c : name) {
    // Taken as unsigned, or bytes from 0x80 up could be negative and be masked as control
    // characters. UTF-8 names thus survive.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) c = '.';
  }
}

bool place_member_data(ListingTarget& target, ArchiveMember& member, int64_t n) {
  if (target.in_place) {
    member.location = MemberLocation::Source;
    // Recorded before the skip, which moves past the data. In both modes the source ends up n
    // bytes further on, so a lister can continue the same way.
    member.position = tell_url(target.source);
    return member.position >= 0 && skip_exactly(target.source, n);
  }
  member.location = MemberLocation::Memory;
  return copy_member_bytes(target.source, n, member.data);
}

}  // namespace melvanor::io
