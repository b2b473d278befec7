#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DirectoryListing.h"

namespace melvanor::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/melvanor-listing-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  void file(const std::string& name) const { std::ofstream(path_ + "/" + name) << "x"; }

 private:
  std::string path_;
};

std::vector<std::string> list(const std::string& directory) {
  std::vector<std::string> names;
  auto listing = open_listing(directory.c_str());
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
  TempDir dir;
  dir.file("b.mid");
  dir.file("a.mid");
  dir.file(".hidden.mid");
  mkdir((dir.path() + "/subdir").c_str(), 0755);
  symlink((dir.path() + "/a.mid").c_str(), (dir.path() + "/link.mid").c_str());
  symlink((dir.path() + "/missing").c_str(), (dir.path() + "/dangling.mid").c_str());
  EXPECT_EQ(list(dir.path()), (std::vector<std::string>{"a.mid", "b.mid", "link.mid"}));
  // One trailing separator is allowed.
  EXPECT_EQ(list(dir.path() + "/"), (std::vector<std::string>{"a.mid", "b.mid", "link.mid"}));
}

TEST(DirectoryListing, EmptyAndMissingDirectories) {
  TempDir dir;
  EXPECT_EQ(list(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(list(dir.path() + "/nothing-here"), std::vector<std::string>{"<none>"});
}

}  // namespace
}  // namespace melvanor::platform
