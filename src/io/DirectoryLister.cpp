// A directory read as an archive: its regular files (sorted, dot names skipped, as the
// directory listing gives them), each a member opened by its path.
#include <cerrno>

#include "io/ArchiveListers.h"
#include "platform/DirectoryListing.h"

namespace melvanor::io {

void list_directory(ArchiveHandle& handle, const char* path) {
  errno = 0;
  auto listing = platform::open_listing(path);
  if (!listing) {
    if (errno == 0) errno = ENOENT;
    url_error = errno;
    return;
  }
  std::string prefix = path;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  while (const platform::DirectoryEntry* entry = platform::next_listing_entry(*listing)) {
    if (entry->length <= 0) continue;
    ArchiveMember member;
    member.name.assign(entry->name, static_cast<size_t>(entry->length));
    member.path = prefix + member.name;
    member.location = MemberLocation::Path;
    handle.members.push_back(std::move(member));
  }
  platform::close_listing(listing);
  errno = 0;
}

}  // namespace melvanor::io
