/*
 * Cuts the entry indices into consecutive pages and moves a selection through them. Pages store
 * indices, not entries, so after the entries change they have to be rebuilt before the selection
 * or the page bounds are used again.
 */
#include "ui/PlayListPages.h"

#include <algorithm>

#include "io/WildcardMatch.h"

namespace melvanor::ui {

std::string_view base_name(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void PlayListPages::set_page_size(int32_t size) {
  page_size_ = std::max(size, 1);
  rebuild();
}

void PlayListPages::rebuild() {
  // Read before the pages are cleared, since the selection lives in them. 25 entries at page size
  // 10 give 0..9, 10..19 and 20..24. The other pages go back to their first entry.
  const int32_t keep = pages_.empty() ? 0 : selected();
  pages_.clear();
  for (int32_t first = 0; first < count(); first += page_size_) {
    const int32_t last = std::min(first + page_size_, count()) - 1;
    pages_.push_back({first, last, first});
  }
  current_ = 0;
  if (!select(keep)) select(0);
}

int32_t PlayListPages::page_first(int32_t page) const {
  return page >= 0 && page < page_count() ? pages_[page].first : 0;
}

int32_t PlayListPages::page_last(int32_t page) const {
  return page >= 0 && page < page_count() ? pages_[page].last : -1;
}

int32_t PlayListPages::selected() const { return pages_.empty() ? 0 : pages_[current_].selected; }

bool PlayListPages::select(int32_t index) {
  if (index < 0 || index >= count()) return false;
  // Relies on pages built for the present count: at page size 10, entry 23 lies on page 2.
  current_ = index / page_size_;
  pages_[current_].selected = index;
  return true;
}

void PlayListPages::move_down() {
  if (pages_.empty()) return;
  Page& page = pages_[current_];
  if (page.selected < page.last) {
    ++page.selected;
    return;
  }
  current_ = (current_ + 1) % page_count();
  pages_[current_].selected = pages_[current_].first;
}

void PlayListPages::move_up() {
  if (pages_.empty()) return;
  Page& page = pages_[current_];
  if (page.selected > page.first) {
    --page.selected;
    return;
  }
  // Adding page_count() keeps the sum from going negative on page 0.
  current_ = (current_ + page_count() - 1) % page_count();
  pages_[current_].selected = pages_[current_].last;
}

void PlayListPages::next_page() {
  if (!pages_.empty()) current_ = (current_ + 1) % page_count();
}

void PlayListPages::previous_page() {
  if (!pages_.empty()) current_ = (current_ + page_count() - 1) % page_count();
}

int32_t PlayListPages::search(std::string_view pattern) const {
  if (entries_.empty()) return -1;
  const std::string wildcard = "*" + std::string(pattern) + "*";
  const int32_t from = selected();
  // Starts one past the selection and ends on it, so the selected entry is tried last.
  for (int32_t k = 1; k <= count(); ++k) {
    const int32_t i = (from + k) % count();
    const std::string name(base_name(entries_[i].file_name));
    if (io::wildcard_match(wildcard.c_str(), name.c_str(), false) == 1) return i;
  }
  return -1;
}

}  // namespace melvanor::ui
