/*
 * Reads directories in two ways. open_listing() collects and sorts the regular file names at once,
 * and next_listing_entry() then steps through that snapshot, so later changes on disk don't show.
 * list_all_entries() returns everything in a single call, marking directories.
 */
#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace melvanor::platform {

std::unique_ptr<DirectoryListing> open_listing(const char* directory) {
  std::string dir = directory != nullptr && directory[0] != '\0' ? directory : ".";
  // Drops one trailing separator, as the path is joined with "/" below; the size check keeps the
  // root "/" whole.
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  auto listing = std::make_unique<DirectoryListing>();
  listing->directory = dir;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st {};
    // stat() follows links, so a link to a file is kept, while a dangling one fails and is
    // skipped.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    listing->names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(listing->names.begin(), listing->names.end());
  listing->at_end = listing->names.empty();
  return listing;
}

const DirectoryEntry* next_listing_entry(DirectoryListing& listing) {
  if (listing.at_end || listing.next >= listing.names.size()) {
    listing.at_end = true;
    return nullptr;
  }
  const std::string& name = listing.names[listing.next++];
  // Cuts the name to 256 bytes, leaving room for the terminator in name[257].
  size_t n = std::min<size_t>(name.size(), 256);
  std::memcpy(listing.entry.name, name.data(), n);
  listing.entry.name[n] = '\0';
  listing.entry.length = static_cast<int32_t>(n);
  listing.entry.counter = ++listing.counter;
  // Points into the listing: the next call overwrites it, and closing the listing frees it.
  return &listing.entry;
}

void close_listing(std::unique_ptr<DirectoryListing>& listing) { listing.reset(); }

std::vector<NamedEntry> list_all_entries(const char* directory) {
  std::string dir = directory != nullptr && directory[0] != '\0' ? directory : ".";
  std::vector<NamedEntry> entries;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return entries;
  if (dir.back() != '/') dir += '/';
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // An entry whose stat() fails, such as a dangling link, is still listed, as a non-directory.
    const bool is_directory = stat((dir + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({e->d_name, is_directory});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace melvanor::platform
