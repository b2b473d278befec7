/*
 * Runs a curses terminal from start to end and draws text that stays inside its windows. start
 * takes the test streams if they are set, else /dev/tty or the standard streams, and end gives
 * back what start took. Text is measured in columns, not bytes, under the LC_CTYPE locale that
 * start sets, so start has to come before drawing. Outside text loses its control bytes first,
 * then goes through put_text, which builds a repaired copy only when some character cannot be
 * printed.
 */
#include "ui/CursesScreen.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace melvanor::ui {

namespace {

struct TestTerminal {
  FILE* input = nullptr;
  FILE* output = nullptr;
  const char* type = nullptr;
};
// A non-null output is what makes start choose these streams; passing null to set_test_terminal
// brings back the real terminal.
TestTerminal g_test_terminal;

}  // namespace

CursesScreen::~CursesScreen() { end(); }

bool CursesScreen::start(bool use_tty) {
  if (screen_ != nullptr) return true;
  // Bytes above 127 of titles and lyrics are text in the user's character set.
  std::setlocale(LC_CTYPE, "");
  const char* type = nullptr;
  if (g_test_terminal.output != nullptr) {
    input_ = g_test_terminal.input;
    output_ = g_test_terminal.output;
    type = g_test_terminal.type;
    owns_streams_ = false;
  } else if (use_tty) {
    input_ = std::fopen("/dev/tty", "r");
    output_ = std::fopen("/dev/tty", "w");
    owns_streams_ = true;
    // Either open can fail alone, and end returns early while screen_ is null, so the stream that
    // did open has to be closed here.
    if (input_ == nullptr || output_ == nullptr) {
      if (input_ != nullptr) std::fclose(input_);
      if (output_ != nullptr) std::fclose(output_);
      input_ = output_ = nullptr;
      return false;
    }
  } else {
    input_ = stdin;
    output_ = stdout;
    owns_streams_ = false;
  }
  // newterm reports failure with a null result, where initscr would exit the program. A null type
  // makes it use the TERM environment variable.
  screen_ = newterm(type, output_, input_);
  if (screen_ == nullptr) {
    if (owns_streams_) {
      std::fclose(input_);
      std::fclose(output_);
    }
    input_ = output_ = nullptr;
    return false;
  }
  set_term(screen_);
  // With keypad on, curses holds back an Esc byte to see whether a function-key sequence follows;
  // this bounds that wait.
  set_escdelay(kEscapeDelayMs);
  cbreak();
  noecho();
  // A read returns ERR at once when no key is waiting, so polling for keys does not block the
  // caller.
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  return true;
}

void CursesScreen::end() {
  if (screen_ == nullptr) return;
  // endwin acts on the current screen, so this one is selected first. It also writes to output_,
  // which is why the streams are closed only after it.
  set_term(screen_);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  if (owns_streams_) {
    std::fclose(input_);
    std::fclose(output_);
  }
  input_ = output_ = nullptr;
  owns_streams_ = false;
}

// LINES and COLS belong to curses and mean nothing before start, hence the 0 without a screen.
int32_t CursesScreen::rows() const { return screen_ != nullptr ? LINES : 0; }
int32_t CursesScreen::cols() const { return screen_ != nullptr ? COLS : 0; }

void CursesScreen::beep() {
  ++beeps_;
  if (screen_ != nullptr) ::beep();
}

void set_test_terminal(FILE* input, FILE* output, const char* type) {
  g_test_terminal = TestTerminal{input, output, type};
}

std::string screen_text(std::string_view text, bool blank_line_breaks) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20,
    // turning every accented letter into dots.
    const auto u = static_cast<unsigned char>(c);
    if (blank_line_breaks && (c == '\t' || c == '\r' || c == '\n')) {
      c = ' ';
    } else if (u < 0x20 || u == 0x7F) {
      c = '.';
    }
  }
  return out;
}

std::string message_window_text(std::string text) {
  // Only line breaks that end the text are a format's own; one inside came with an
  // argument (a song text) and would let it print a line that looks like ours.
  size_t own = text.size();
  while (own > 0 && text[own - 1] == '\n') --own;
  // "a\nb\n" has own = 3, so the inner break becomes '.' and the result is "a.b\n".
  for (size_t i = 0; i < own; ++i) {
    char& c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\r') {
      c = ' ';
    } else if (u < 0x20 || u == 0x7F) {
      c = '.';
    }
  }
  return text;
}

std::string format_text(size_t limit, const char* format, va_list args) {
  // The extra byte takes the terminator that vsnprintf writes; it is cut off again below.
  std::string text(limit + 1, '\0');
  const int n = std::vsnprintf(text.data(), text.size(), format, args);
  if (n < 0) return {};
  // n is the length the whole text would have had, not what was stored: with limit 5 and a 9-byte
  // result, n is 9 and 5 bytes are kept.
  text.resize(std::min(static_cast<size_t>(n), limit));
  return text;
}

namespace {

// How many leading bytes of the text fit in `width` columns when every character is
// printable in the locale; false (stopping there) at the first that is not.
bool printable_prefix(std::string_view text, int32_t width, size_t& bytes, int32_t& used) {
  std::mbstate_t state{};
  bytes = 0;
  used = 0;
  while (bytes < text.size()) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, text.data() + bytes, text.size() - bytes, &state);
    // A NUL, an invalid sequence and one cut off by the end of the text all stop here, with bytes
    // at the offending position so that the caller can replace it.
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
    const int w = wcwidth(wc);
    if (w < 0) return false;
    // A two-column character is never split: at width 5 with 4 columns used it is left out and
    // used stays 4.
    if (used + w > width) return true;
    bytes += n;
    used += w;
  }
  return true;
}

bool has_controls(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Alternates between a printable run and one '?' for the byte that stopped it. In UTF-8 at width
// 4, "ab\xFFcd" gives "ab", then '?', then "c" in the one column left. The test of used before the
// '?' keeps it from going past the width.
std::string fit_to_width(std::string_view text, int32_t width) {
  std::string out;
  int32_t used = 0;
  while (!text.empty()) {
    size_t bytes = 0;
    int32_t w = 0;
    const bool all = printable_prefix(text, width - used, bytes, w);
    out.append(text.substr(0, bytes));
    used += w;
    text.remove_prefix(bytes);
    if (all || used >= width) break;
    // A byte that starts no printable character.
    out.push_back('?');
    ++used;
    text.remove_prefix(1);
  }
  return out;
}

void put_text(WINDOW* window, int32_t row, int32_t col, std::string_view text, int32_t width) {
  if (window == nullptr || row < 0 || col < 0 || row >= getmaxy(window) || col >= getmaxx(window)) return;
  const int32_t room = std::min(width, getmaxx(window) - col);
  if (room <= 0) return;
  wmove(window, row, col);
  // Printable text, the common case, is drawn as it is, without a copy.
  size_t bytes = 0;
  int32_t used = 0;
  if (printable_prefix(text, room, bytes, used)) {
    // waddnstr counts bytes while room counts columns, so the measured byte count is passed.
    if (bytes > 0) waddnstr(window, text.data(), static_cast<int>(bytes));
    return;
  }
  const std::string fitted = fit_to_width(text, room);
  if (!fitted.empty()) waddnstr(window, fitted.data(), static_cast<int>(fitted.size()));
}

void put_outside_text(WINDOW* window, int32_t row, int32_t col, std::string_view text, int32_t width) {
  if (has_controls(text)) {
    put_text(window, row, col, screen_text(text, true), width);
  } else {
    put_text(window, row, col, text, width);
  }
}

void put_field(WINDOW* window, int32_t row, int32_t col, attr_t attribute, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The attribute stays on the window until it is turned off, so it is removed after the text to
  // keep later drawing plain.
  if (attribute != A_NORMAL) wattron(window, attribute);
  put_text(window, row, col, text, static_cast<int32_t>(sizeof text));
  if (attribute != A_NORMAL) wattroff(window, attribute);
}

void put_char(WINDOW* window, int32_t row, int32_t col, chtype c) {
  if (window == nullptr || row < 0 || col < 0 || row >= getmaxy(window) || col >= getmaxx(window)) return;
  // The bottom-right cell cannot be written without scrolling; mvwaddch still puts it
  // there and reports an error, which does not matter here.
  mvwaddch(window, row, col, c);
}

void clear_to_end(WINDOW* window, int32_t row, int32_t col) {
  if (window == nullptr || row < 0 || row >= getmaxy(window)) return;
  // wclrtoeol starts at the window's cursor, so the move has to succeed; clamping makes a negative
  // col clear the whole row.
  wmove(window, row, std::clamp(col, 0, getmaxx(window) - 1));
  wclrtoeol(window);
}

void fill_row(WINDOW* window, int32_t row, chtype c) {
  if (window == nullptr || row < 0 || row >= getmaxy(window)) return;
  for (int32_t col = 0; col < getmaxx(window); ++col) mvwaddch(window, row, col, c);
}

}  // namespace melvanor::ui
