#pragma once
// The full-screen interface's play list: its entries in order, shown in pages of a
// fixed number of rows, each page remembering the entry selected on it. Moving the
// selection wraps from the last entry of a page to the first of the next one, and from
// the last page to the first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace melvanor::midi {
struct SongInfo;
}

namespace melvanor::ui {

struct PlayListEntry {
  std::string file_name;
  std::string title;  // empty: the song has no title
  const midi::SongInfo* info = nullptr;
};

class PlayListPages {
 public:
  std::vector<PlayListEntry>& entries() { return entries_; }
  const std::vector<PlayListEntry>& entries() const { return entries_; }
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }

  // Entries per page (at least 1); the pages are built again.
  void set_page_size(int32_t size);
  int32_t page_size() const { return page_size_; }
  // Builds the pages again after the entries changed; the selected entry stays
  // selected when it still exists.
  void rebuild();

  int32_t page_count() const { return static_cast<int32_t>(pages_.size()); }
  int32_t current_page() const { return current_; }
  int32_t page_first(int32_t page) const;
  int32_t page_last(int32_t page) const;
  // The entry selected on the current page (0 for an empty list).
  int32_t selected() const;
  // The page holding the entry becomes current with the entry selected; false (nothing
  // changed) when no entry has that index.
  bool select(int32_t index);
  void move_down();
  void move_up();
  void next_page();
  void previous_page();

  // The first entry after the selected one, wrapping around, whose file name after its
  // last '/' matches *pattern* (case-sensitive wildcards); -1 when none does.
  int32_t search(std::string_view pattern) const;

  int32_t playing = 0;  // the entry being played

 private:
  struct Page {
    int32_t first;
    int32_t last;
    int32_t selected;
  };
  std::vector<PlayListEntry> entries_;
  std::vector<Page> pages_;
  int32_t page_size_ = 1;
  int32_t current_ = 0;
};

// The part of a name after its last '/'.
std::string_view base_name(std::string_view name);

}  // namespace melvanor::ui
