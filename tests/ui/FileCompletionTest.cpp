#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/FileCompletion.h"

namespace melvanor::ui {
namespace {

using Names = std::vector<std::string>;

class FileCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("song1.mid", "x");
    dir_.write("song2.mid", "x");
    dir_.write("songs/inner.mid", "x");
    dir_.write("solo/a.mid", "x");
    dir_.write(".hidden.mid", "x");
    dir_.write("other.mid", "x");
    root_ = dir_.path().string() + "/";
  }
  testing::TempDir dir_{"completion"};
  std::string root_;
};

TEST_F(FileCompletionTest, ExtendsByTheCommonContinuation) {
  struct Case {
    std::string typed;
    std::string completed;
    Names candidates;
  };
  const Case cases[] = {
      {"so", "so", {"solo/", "song1.mid", "song2.mid", "songs/"}},
      {"son", "song", {"song1.mid", "song2.mid", "songs/"}},
      {"song1", "song1.mid", {"song1.mid"}},
      // A single directory gets its separator; completion goes on inside it.
      {"songs", "songs/", {"songs/"}},
      {"sol", "solo/", {"solo/"}},
      {"songs/", "songs/inner.mid", {"inner.mid"}},
      // Hidden names only for a prefix that starts with '.'; never "." or "..".
      {".", ".hidden.mid", {".hidden.mid"}},
      {"x", "x", {}},
  };
  for (const Case& c : cases) {
    const Completion got = complete_file_name(root_ + c.typed);
    EXPECT_EQ(got.text, root_ + c.completed) << c.typed;
    EXPECT_EQ(got.candidates, c.candidates) << c.typed;
  }
  // An empty prefix lists the visible names only.
  EXPECT_EQ(complete_file_name(root_).candidates.size(), 5u);
  // A directory that cannot be read completes nothing.
  EXPECT_TRUE(complete_file_name(root_ + "missing/so").candidates.empty());
}

TEST_F(FileCompletionTest, RelativeNamesCompleteInTheCurrentDirectory) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const Completion got = complete_file_name("ot");
  EXPECT_EQ(chdir(here), 0);
  EXPECT_EQ(got.text, "other.mid");
}

}  // namespace
}  // namespace melvanor::ui
