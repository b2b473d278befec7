/*
 * Edits one line in a fixed buffer and works out which part of it to show. The edits keep cursor_
 * <= length_ <= kMaxLength and a NUL after the text. They may leave the scroll position out of
 * date; view corrects it each time.
 */
#include "ui/LineEditor.h"

#include <algorithm>
#include <cstring>

namespace melvanor::ui {

void LineEditor::clear() {
  length_ = cursor_ = first_visible_ = 0;
  buffer_[0] = '\0';
}

bool LineEditor::set_text(std::string_view text) {
  if (text.size() > kMaxLength) return false;
  std::memcpy(buffer_, text.data(), text.size());
  length_ = cursor_ = text.size();
  buffer_[length_] = '\0';
  first_visible_ = 0;
  return true;
}

bool LineEditor::insert(char c) { return insert(std::string_view(&c, 1)); }

bool LineEditor::insert(std::string_view text) {
  // Written as a subtraction, which cannot wrap because length_ never exceeds kMaxLength.
  if (text.size() > kMaxLength - length_) return false;
  // The tail moves before the new text overwrites its place, and the ranges can overlap, which
  // memcpy does not allow.
  std::memmove(buffer_ + cursor_ + text.size(), buffer_ + cursor_, length_ - cursor_);
  std::memcpy(buffer_ + cursor_, text.data(), text.size());
  length_ += text.size();
  cursor_ += text.size();
  buffer_[length_] = '\0';
  return true;
}

bool LineEditor::cursor_left() {
  if (cursor_ == 0) return false;
  --cursor_;
  return true;
}

void LineEditor::cursor_right() {
  if (cursor_ < length_) ++cursor_;
}

void LineEditor::delete_at_cursor() {
  if (cursor_ >= length_) return;
  std::memmove(buffer_ + cursor_, buffer_ + cursor_ + 1, length_ - cursor_ - 1);
  buffer_[--length_] = '\0';
}

bool LineEditor::delete_before_cursor() {
  if (cursor_ == 0) return false;
  --cursor_;
  delete_at_cursor();
  return true;
}

void LineEditor::kill_to_end() {
  length_ = cursor_;
  buffer_[length_] = '\0';
}

void LineEditor::kill_to_start() {
  std::memmove(buffer_, buffer_ + cursor_, length_ - cursor_);
  length_ -= cursor_;
  cursor_ = 0;
  buffer_[length_] = '\0';
}

LineEditor::View LineEditor::view(int32_t width) {
  const size_t w = static_cast<size_t>(std::max(width, 1));
  if (cursor_ < first_visible_) first_visible_ = cursor_;
  if (first_visible_ > length_) first_visible_ = length_;
  // Columns for text when the line goes on beyond the width: one less, for the '$'.
  auto room = [&](size_t first) { return length_ - first > w ? std::max<size_t>(w - 1, 1) : w; };
  while (cursor_ - first_visible_ >= room(first_visible_) && first_visible_ < cursor_) ++first_visible_;
  // With 30 characters, width 10 and the cursor at the end, first_visible_ has advanced to 21: 9
  // characters are shown and the cursor takes column 9, the last one.
  View v;
  v.first = first_visible_;
  v.more = length_ - first_visible_ > w;
  v.shown = std::min(length_ - first_visible_, room(first_visible_));
  v.cursor_column = cursor_ - first_visible_;
  return v;
}

}  // namespace melvanor::ui
