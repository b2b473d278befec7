#pragma once
// The one-line editor of the full-screen interface's prompts: a 1024-byte buffer
// (1023 characters), a cursor, and the horizontal scrolling that keeps the cursor
// visible in the width left after the prompt. Every way of filling it (typing,
// history, completion, pre-fill) is bounded: text that would not fit is refused and
// the caller beeps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melvanor::ui {

class LineEditor {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr size_t kMaxLength = kCapacity - 1;

  // Empties the text; the cursor goes to the start.
  void clear();
  // Replaces the text, the cursor at its end; false (nothing changed) when too long.
  bool set_text(std::string_view text);
  // Inserts before the cursor; false when the buffer is full.
  bool insert(char c);
  bool insert(std::string_view text);

  // False when the cursor is already at the start (the caller beeps).
  bool cursor_left();
  void cursor_right();
  void cursor_to_start() { cursor_ = 0; }
  void cursor_to_end() { cursor_ = length_; }
  // Deletes the character under the cursor / the one before it (false at the start).
  void delete_at_cursor();
  bool delete_before_cursor();
  // Deletes from the cursor to the end / everything before the cursor.
  void kill_to_end();
  void kill_to_start();

  std::string_view text() const { return {buffer_, length_}; }
  size_t length() const { return length_; }
  size_t cursor() const { return cursor_; }

  // What to show in `width` columns: the text from `first` on, with a '$' in the last
  // column when it goes on beyond it. Scrolls so that the cursor stays visible.
  struct View {
    size_t first = 0;
    size_t shown = 0;   // characters shown from `first`
    bool more = false;  // the last column shows '$'
    size_t cursor_column = 0;
  };
  View view(int32_t width);

 private:
  char buffer_[kCapacity] = {};
  size_t length_ = 0;
  size_t cursor_ = 0;
  size_t first_visible_ = 0;
};

}  // namespace melvanor::ui
