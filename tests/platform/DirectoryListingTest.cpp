/*
 * Lists temporary directories and compares the names found with those expected, checking each
 * entry's counter and length on the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DirectoryListing.h"
#include "support/TempDir.h"

namespace melvanor::platform {
namespace {

// Drains a listing into a vector. Counters must run 1, 2, 3 and so on without gaps, so entries
// that are filtered out must not use up a number.
std::vector<std::string> list(const std::string& directory) {
  std::vector<std::string> names;
  auto listing = open_listing(directory.c_str());
  // The marker keeps a directory that cannot be opened apart from an empty one, which gives an
  // empty vector.
  if (!listing) return {"<none>"};
  int32_t expected_counter = 0;
  while (const DirectoryEntry* e = next_listing_entry(*listing)) {
    EXPECT_EQ(e->counter, ++expected_counter);
    EXPECT_EQ(e->length, static_cast<int32_t>(std::string(e->name).size()));
    names.emplace_back(e->name);
  }
  EXPECT_EQ(next_listing_entry(*listing), nullptr);  // stays at its end
  close_listing(listing);
  return names;
}

TEST(DirectoryListing, ListsRegularFilesSortedWithoutHiddenOnes) {
  testing::TempDir dir("listing");
  dir.write("b.mid", "x");
  dir.write("a.mid", "x");
  dir.write(".hidden.mid", "x");
  mkdir(dir.file("subdir").c_str(), 0755);
  symlink(dir.file("a.mid").c_str(), dir.file("link.mid").c_str());
  // This link has no target and is left out, while link.mid is listed because it leads to a
  // regular file.
  symlink(dir.file("missing").c_str(), dir.file("dangling.mid").c_str());
  EXPECT_EQ(list(dir.path()), (std::vector<std::string>{"a.mid", "b.mid", "link.mid"}));
  // One trailing separator is allowed.
  EXPECT_EQ(list(dir.path().string() + "/"), (std::vector<std::string>{"a.mid", "b.mid", "link.mid"}));
}

TEST(DirectoryListing, EmptyAndMissingDirectories) {
  testing::TempDir dir("listing");
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(list(dir.file("nothing-here")), std::vector<std::string>{"<none>"});
}

}  // namespace
}  // namespace melvanor::platform
