#pragma once
// A text console over an ANSI terminal: the console operations that the console tracer
// needs (write at the cursor, place the cursor, clear, insert and delete lines, colours,
// cursor visibility), each written as escape sequences. The console keeps its own record
// of the cursor (1-based column and row in the window), since it never asks the terminal.
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace melvanor::wrd {

// A console attribute in the text console's terms: foreground and background colours
// 0..15 (bit 0 blue, 1 green, 2 red, 3 intensity), flags 0x800, 0x400, 0x100 (shown
// faint, underlined, blinking), and reverse (colours swapped when written).
struct ConsoleAttribute {
  int32_t flags = 0;
  int32_t foreground = 7;
  int32_t background = 0;
  bool reverse = false;
  bool operator==(const ConsoleAttribute&) const = default;
};

class AnsiConsole {
 public:
  // Starts on the stream with a window of the given size, the cursor at the top left
  // and the terminal's own colours as the default attribute.
  void attach(std::FILE* out, int32_t columns, int32_t rows);
  void detach() { out_ = nullptr; }
  bool attached() const { return out_ != nullptr; }

  int32_t left() const { return 1; }
  int32_t top() const { return 1; }
  int32_t right() const { return columns_; }
  int32_t bottom() const { return rows_; }
  int32_t column() const { return column_; }
  int32_t row() const { return row_; }

  // Text of printable characters (Shift_JIS), converted for the terminal; the cursor
  // moves on by its bytes, wrapping at the right edge and scrolling at the bottom.
  void write(std::string_view text);
  // The cursor, clamped to the window.
  void move_to(int32_t column, int32_t row);
  void carriage_return();
  // Down one line at the same column, scrolling at the bottom.
  void index();
  // Up one line, scrolling down at the top.
  void reverse_index();
  // To the start of the next line, scrolling at the bottom.
  void new_line();
  void tab();
  void backspace();

  // Clears the window; the cursor goes to the top left.
  void clear_screen();
  // From the cursor to the bottom; from the cursor to the line's end.
  void clear_to_bottom();
  void clear_to_line_end();
  // From the line's left edge to the cursor.
  void clear_line_start();
  // n lines inserted or deleted at the cursor's line (at most the lines from there down).
  void insert_lines(int32_t n);
  void delete_lines(int32_t n);

  const ConsoleAttribute& attribute() const { return attribute_; }
  void set_attribute(const ConsoleAttribute& attribute);
  void show_cursor(bool visible);
  bool cursor_visible() const { return cursor_visible_; }
  void flush();

 private:
  void put(std::string_view bytes);
  void place_cursor();
  void down_one();

  std::FILE* out_ = nullptr;
  int32_t columns_ = 80;
  int32_t rows_ = 25;
  int32_t column_ = 1;
  int32_t row_ = 1;
  ConsoleAttribute attribute_;
  bool cursor_visible_ = true;
};

}  // namespace melvanor::wrd
