#pragma once
// Lists the regular files of a directory (following symbolic links), sorted by name;
// names beginning with '.' count as hidden and are skipped.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace melvanor::platform {

struct DirectoryEntry {
  char name[257];  // at most 256 characters
  int32_t counter;
  int32_t length;
};

struct DirectoryListing {
  std::string directory;
  std::vector<std::string> names;  // the find state: every match, sorted
  size_t next = 0;
  int32_t counter = 0;
  bool at_end = false;
  DirectoryEntry entry{};
};

// None when the directory cannot be read; a directory without files gives a listing
// that is at its end.
std::unique_ptr<DirectoryListing> open_listing(const char* directory);
const DirectoryEntry* next_listing_entry(DirectoryListing& listing);
void close_listing(std::unique_ptr<DirectoryListing>& listing);

// Every entry of a directory but "." and "..", hidden ones and directories included
// (file-name completion needs both), sorted by name; whether an entry is a directory
// follows symbolic links. Empty when the directory cannot be read.
struct NamedEntry {
  std::string name;
  bool is_directory = false;
};
std::vector<NamedEntry> list_all_entries(const char* directory);

}  // namespace melvanor::platform
