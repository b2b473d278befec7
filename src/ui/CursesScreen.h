#pragma once
// What the two full-screen interfaces share: curses opened once on the terminal (on
// /dev/tty when standard input carries a song or standard output the audio, so that
// neither mixes with the screen), the key modes, the geometry helpers that keep every
// computed width and column on the screen, outside text made safe to draw, and the beep.
#include <curses.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace melvanor::ui {

// The full-screen console interface needs this many rows.
constexpr int32_t kMinimumRows = 8;
// Esc cancels a prompt after this many milliseconds without a following key.
constexpr int kEscapeDelayMs = 25;

class CursesScreen {
 public:
  CursesScreen() = default;
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // Initialises curses unless it already is: on /dev/tty with use_tty, else on the
  // standard streams. Then cbreak (Ctrl-C stays a signal), no echo, no-delay input,
  // keypad translation and no scrolling of the main window. False when no terminal
  // could be opened (nothing was reported).
  bool start(bool use_tty);
  // Ends curses and frees the screen; nothing when it is not started.
  void end();
  bool started() const { return screen_ != nullptr; }

  int32_t rows() const;
  int32_t cols() const;

  // Beeps (and counts the beeps, which tests read).
  void beep();
  int32_t beeps() const { return beeps_; }

 private:
  SCREEN* screen_ = nullptr;
  FILE* input_ = nullptr;   // owned when the terminal was opened here
  FILE* output_ = nullptr;
  bool owns_streams_ = false;
  int32_t beeps_ = 0;
};

// Tests: the next start() of any screen draws on these streams with this terminal type
// instead of the real terminal. The streams stay the caller's.
void set_test_terminal(FILE* input, FILE* output, const char* type);

// The voices field (columns 40..54 of the time row) has room left of "Master volume:"
// (at cols - 20) only on screens this wide; narrower ones leave it out.
constexpr int32_t kVoicesFieldCols = 75;

// v at least `low`.
constexpr int32_t at_least(int32_t v, int32_t low) { return v < low ? low : v; }

// Outside text (file names, titles, lyrics, messages) as it may be drawn: C0 controls
// (TAB, CR and LF included) and DEL become '.', except that TAB, CR and LF become
// blanks where `blank_line_breaks` asks for it.
std::string screen_text(std::string_view text, bool blank_line_breaks = false);

// The part of the text that fits in `width` columns of the screen, in the locale's
// character set; a byte that starts no printable character there becomes '?'.
std::string fit_to_width(std::string_view text, int32_t width);

// Text for a scrolling message window: the line breaks that end it stay, TAB and CR
// become blanks and every other control (a line feed inside the text too) '.'.
std::string message_window_text(std::string text);

// printf into a string of at most `limit` bytes.
std::string format_text(size_t limit, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Draws at most `width` bytes of the text at (row, col) of the window, never beyond its
// right edge; nothing when the place lies outside the window.
void put_text(WINDOW* window, int32_t row, int32_t col, std::string_view text, int32_t width);
// The same for text that has not been made safe yet.
void put_outside_text(WINDOW* window, int32_t row, int32_t col, std::string_view text, int32_t width);
// A printf-formatted field at (row, col) with the attribute, clipped at the right edge.
void put_field(WINDOW* window, int32_t row, int32_t col, attr_t attribute, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// One character at (row, col) when that lies inside the window.
void put_char(WINDOW* window, int32_t row, int32_t col, chtype c);
// Clears from (row, col) to the end of that row.
void clear_to_end(WINDOW* window, int32_t row, int32_t col);
// Fills a row with one character.
void fill_row(WINDOW* window, int32_t row, chtype c);

}  // namespace melvanor::ui
