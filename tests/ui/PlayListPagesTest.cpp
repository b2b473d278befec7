#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/PlayListPages.h"

namespace melvanor::ui {
namespace {

PlayListPages pages_of(const std::vector<std::string>& names, int32_t page_size) {
  PlayListPages pages;
  for (const std::string& n : names) pages.entries().push_back(PlayListEntry{n, "", nullptr});
  pages.set_page_size(page_size);
  return pages;
}

// Five entries in pages of two: {0, 1}, {2, 3}, {4}.
TEST(PlayListPages, SelectionWrapsAcrossPages) {
  PlayListPages p = pages_of({"a", "b", "c", "d", "e"}, 2);
  ASSERT_EQ(p.page_count(), 3);
  EXPECT_EQ(p.page_last(2), 4);
  std::vector<int32_t> down;
  for (int i = 0; i < 6; ++i) {
    p.move_down();
    down.push_back(p.selected() * 10 + p.current_page());
  }
  // selected * 10 + page: the last entry of the last page goes to entry 0 on page 0.
  EXPECT_EQ(down, (std::vector<int32_t>{10, 21, 31, 42, 0, 10}));
  p.move_up();
  p.move_up();
  EXPECT_EQ(p.selected(), 4);  // up from entry 0 goes to the last entry
  EXPECT_EQ(p.current_page(), 2);
  // Each page keeps its own selection.
  p.next_page();
  EXPECT_EQ(p.selected(), 0);
  p.previous_page();
  p.previous_page();
  EXPECT_EQ(p.selected(), 3);
}

TEST(PlayListPages, SelectAcceptsOnlyExistingEntries) {
  PlayListPages p = pages_of({"a", "b", "c"}, 2);
  EXPECT_FALSE(p.select(3));  // one past the last entry
  EXPECT_FALSE(p.select(-1));
  EXPECT_EQ(p.selected(), 0);
  EXPECT_TRUE(p.select(2));
  EXPECT_EQ(p.current_page(), 1);
  // Rebuilding with another page size keeps the selected entry.
  p.set_page_size(1);
  EXPECT_EQ(p.selected(), 2);
  EXPECT_EQ(p.current_page(), 2);
  PlayListPages empty = pages_of({}, 3);
  EXPECT_EQ(empty.page_count(), 0);
  empty.move_down();
  EXPECT_FALSE(empty.select(0));
  EXPECT_EQ(empty.search("a"), -1);
}

// The search looks at the names after their last '/', case-sensitively, from the entry
// after the selected one and around.
TEST(PlayListPages, SearchFindsTheNextMatchingNameAroundTheList) {
  PlayListPages p = pages_of({"dir/Walk.mid", "run.mid", "walk/run.mid", "x/walk.mid"}, 2);
  EXPECT_EQ(p.search("walk"), 3);
  EXPECT_EQ(p.search("Walk"), 0);
  p.select(2);
  EXPECT_EQ(p.search("run"), 1);  // 3, 0, then 1
  EXPECT_EQ(p.search("r?n"), 1);
  EXPECT_EQ(p.search("jump"), -1);
  p.select(1);
  EXPECT_EQ(p.search("run"), 2);
}

}  // namespace
}  // namespace melvanor::ui
