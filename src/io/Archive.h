#pragma once
// Archives and mail read as collections of members. A member is named by the archive's
// name, '#' and a member pattern (wildcards, letter case ignored); the archive name
// alone names its first member. Every archive opened so far stays in an archive list
// with its members listed once; a failed opening stays there too, so later lookups of
// the same name fail at once with the same error.
//
// Member streams (kind 98) own their decoder and their own position in the archive's
// source, so several members of one archive may be open at the same time (a song and
// its WRD script or patches); each stream keeps the archive alive while it is open.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/Url.h"

namespace melvanor::io {

enum ArchiveKind : int32_t {
  kArchiveNone = -1,
  kArchiveTar = 0,
  kArchiveTarGz = 1,
  kArchiveZip = 2,
  kArchiveLha = 3,
  kArchiveDirectory = 4,
  kArchiveMime = 5,
};

// Internal method codes of members.
enum MemberMethod : int32_t {
  kMethodZipTokenized = -1,
  kMethodStored = 0,
  kMethodDeflate = 4,
  kMethodZipShrunk = 5,
  kMethodZipReduced4 = 9,
  kMethodImplode8k3 = 11,  // ... 12 4 KB/3 trees, 13 8 KB/2 trees, 14 4 KB/2 trees
  kMethodImplode4k2 = 14,
  kMethodLh0 = 16,  // 16 + position in kLhaMethodNames
  kMethodLz4 = 24,
  kMethodLhd = 25,
  kMethodLh7 = 27,
  kMethodUuencode = 28,
  kMethodBase64 = 29,
  kMethodQuotedPrintable = 30,
  kMethodBinhex = 31,
};

// The LHA method texts in the order of their codes (kMethodLh0 + index).
inline constexpr const char* kLhaMethodNames[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                                                  "-lzs-", "-lz5-", "-lz4-", "-lhd-", "-lh6-", "-lh7-"};

enum class MemberLocation : int32_t {
  Memory = 0,  // `data` holds the member's (compressed) bytes
  Source = 1,  // at `position` in the archive's kept source
  Path = 2,    // the file `path` (directory archives)
  Nested = 3,  // at `position` in `stream` (members of archives inside mail)
};

struct ArchiveMember {
  std::string name;  // '/' separates directories
  int32_t method = kMethodStored;
  MemberLocation location = MemberLocation::Memory;
  int64_t compressed_size = -1;  // -1: unknown
  int64_t uncompressed_size = -1;
  int64_t position = 0;
  std::vector<uint8_t> data;
  std::string path;
  std::shared_ptr<URL> stream;
};

enum class ArchiveMode : int32_t {
  InMemory = 0,   // members copied into memory while listing
  InPlace = 1,    // members read in place from the kept seekable source
  Directory = 2,
};

struct ArchiveHandle {
  ArchiveMode mode = ArchiveMode::InMemory;
  std::vector<ArchiveMember> members;
  std::shared_ptr<URL> source;  // kept for in-place reading
  // The member last opened and the stream that opened it; only that stream clears it.
  int32_t open_member = -1;
  const URL* open_stream = nullptr;
};
using ArchiveHandlePtr = std::shared_ptr<ArchiveHandle>;

struct ArchiveListEntry {
  std::string name;  // the archive's name as given (the part before '#')
  int32_t error = 0;  // 0: opened
  ArchiveHandlePtr handle;
};

struct ArchiveList {
  std::vector<ArchiveListEntry> entries;  // newest first
  int32_t last_found = -1;               // index of the entry of the last lookup
};

// The process-wide list that the driver and the file search use.
ArchiveList& archive_list();

ArchiveKind archive_kind(const char* name);
// Opens and lists an archive; none when it cannot be opened (url_error and errno
// tell why). A name without the kind of an archive opens nothing.
ArchiveHandlePtr open_archive(const char* name);
// Adds the archive that `name` (before '#') names, unless it is listed already or is
// no archive. A directory archive also adds its members that are archives by name.
void add_archive(ArchiveList& list, const char* name);
// The entry of the archive that the name (before '#') names, or none; `index` is the
// member the rest names: 0 when nothing follows '#', else the first member matching
// the pattern, -1 when none matches.
ArchiveListEntry* find_archive_member(ArchiveList& list, const char* name, int32_t& index);
// A stream of kind 98 over member `index`, or none (errno: no such file) when the
// member does not exist or its method cannot be read. Directory members open as plain
// files.
UrlPtr open_archive_member(const ArchiveHandlePtr& handle, int32_t index);
UrlPtr open_archive_member_by_name(const ArchiveHandlePtr& handle, const char* pattern);
// Replaces every name that addresses a listed archive by the names of its members
// matching its pattern ("archive#member", with '*', '?', '[' and '\' of the member
// escaped by '\'); directory archives give their members' paths, and their members
// that are listed archives give those archives' members. Other names are kept. The
// array holds `count` names and a final none; free it with common::free_string_array.
char** expand_archive_names(ArchiveList& list, char** names, int32_t& count);
void free_archive_list(ArchiveList& list);

// The lookup of the file search: adds the name to the process-wide list; a member of
// a listed archive is opened, a failed archive gives its stored error (in errno and
// url_error), anything else goes to open_url.
UrlPtr open_archive_or_url(const char* name);

// The member part of a name, escaped so that it matches only itself as a pattern.
std::string escape_member_name(const std::string& member);

}  // namespace melvanor::io
