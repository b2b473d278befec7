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

}  // namespace melvanor::platform
