/*
 * Drives a terminal by escape sequences while keeping a matching cursor record. Operations that
 * move the cursor change column_ and row_ along with what they send through put(), and relative
 * steps are worked out from that record. attach() supplies the stream and window size; without a
 * stream nothing is written, though the record still changes.
 */
#include "wrd/AnsiConsole.h"

#include <algorithm>
#include <string>

#include "wrd/WrdReport.h"

namespace melvanor::wrd {

namespace {

// The ANSI colour number (red 1, green 2, blue 4) of a console colour's low three bits
// (blue 1, green 2, red 4).
int32_t ansi_colour(int32_t colour) { return ((colour & 4) ? 1 : 0) | (colour & 2) | ((colour & 1) ? 4 : 0); }

constexpr int32_t kTabWidth = 8;

}  // namespace

void AnsiConsole::attach(std::FILE* out, int32_t columns, int32_t rows) {
  out_ = out;
  // A size of at least 1 keeps the bounds of std::clamp() in move_to() in order.
  columns_ = std::max(columns, 1);
  rows_ = std::max(rows, 1);
  column_ = 1;
  row_ = 1;
  attribute_ = ConsoleAttribute{};
  cursor_visible_ = true;
}

void AnsiConsole::put(std::string_view bytes) {
  if (out_ != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), out_);
}

void AnsiConsole::place_cursor() { put("\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "H"); }

void AnsiConsole::down_one() {
  // On the bottom row the record stays put, because there the terminal scrolls instead.
  if (row_ < rows_) ++row_;
}

void AnsiConsole::write(std::string_view text) {
  if (text.empty()) return;
  put(wrd_display_text(text, true));
  // A Shift_JIS byte is one column wide.
  int64_t column = column_ + static_cast<int64_t>(text.size());
  if (column <= columns_) {
    column_ = static_cast<int32_t>(column);
    return;
  }
  // The terminal wrapped the text; the cursor is placed again so that both agree on it.
  while (column > columns_) {
    column -= columns_;
    down_one();
  }
  column_ = static_cast<int32_t>(column);
  place_cursor();
}

void AnsiConsole::move_to(int32_t column, int32_t row) {
  column_ = std::clamp(column, left(), right());
  row_ = std::clamp(row, top(), bottom());
  place_cursor();
}

void AnsiConsole::carriage_return() {
  column_ = 1;
  put("\r");
}

void AnsiConsole::index() {
  down_one();
  // The literal is split because D is a hex digit and would otherwise join the \x1b escape.
  put("\x1b" "D");
}

void AnsiConsole::reverse_index() {
  if (row_ > 1) --row_;
  put("\x1b" "M");
}

void AnsiConsole::new_line() {
  column_ = 1;
  down_one();
  put("\r\n");
}

void AnsiConsole::tab() {
  // Column 1 goes to 9 and column 9 to 17, but never past the right edge. When there is no
  // distance left nothing is sent, since terminals take a count of 0 as 1.
  const int32_t next = std::min(((column_ - 1) / kTabWidth + 1) * kTabWidth + 1, columns_);
  if (next > column_) put("\x1b[" + std::to_string(next - column_) + "C");
  column_ = next;
}

void AnsiConsole::backspace() {
  if (column_ <= 1) return;
  --column_;
  put("\b");
}

void AnsiConsole::clear_screen() {
  put("\x1b[2J\x1b[H");
  column_ = 1;
  row_ = 1;
}

void AnsiConsole::clear_to_bottom() { put("\x1b[J"); }
void AnsiConsole::clear_to_line_end() { put("\x1b[K"); }
void AnsiConsole::clear_line_start() { put("\x1b[1K"); }

void AnsiConsole::insert_lines(int32_t n) {
  // On row 20 of 25, at most 6 lines are affected. The \r sent below brings the terminal to column
  // 1, as recorded.
  n = std::min(n, rows_ - row_ + 1);
  if (n <= 0) return;
  put("\x1b[" + std::to_string(n) + "L\r");
  column_ = 1;
}

void AnsiConsole::delete_lines(int32_t n) {
  n = std::min(n, rows_ - row_ + 1);
  if (n <= 0) return;
  put("\x1b[" + std::to_string(n) + "M\r");
  column_ = 1;
}

void AnsiConsole::set_attribute(const ConsoleAttribute& attribute) {
  attribute_ = attribute;
  if (attribute == ConsoleAttribute{}) {
    put("\x1b[0m");
    return;
  }
  // Reverse is done by swapping the colour numbers, so no reverse code is sent.
  const int32_t foreground = attribute.reverse ? attribute.background : attribute.foreground;
  const int32_t background = attribute.reverse ? attribute.foreground : attribute.background;
  // The leading 0 clears what earlier calls set, so each sequence describes the whole attribute.
  std::string sgr = "\x1b[0";
  if (attribute.flags & 0x800) sgr += ";2";
  if (attribute.flags & 0x400) sgr += ";4";
  if (attribute.flags & 0x100) sgr += ";5";
  // The default colours stay the terminal's own (which may be dark on light).
  constexpr ConsoleAttribute kDefault;
  // Foreground 12 has bit 3 set and red in its low bits, which gives 90 + 1 = 91.
  if (foreground != kDefault.foreground)
    sgr += ";" + std::to_string(((foreground & 8) ? 90 : 30) + ansi_colour(foreground));
  if (background != kDefault.background)
    sgr += ";" + std::to_string(((background & 8) ? 100 : 40) + ansi_colour(background));
  put(sgr + "m");
}

void AnsiConsole::show_cursor(bool visible) {
  cursor_visible_ = visible;
  put(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void AnsiConsole::flush() {
  if (out_ != nullptr) std::fflush(out_);
}

}  // namespace melvanor::wrd
