#pragma once
// A terminal for the full-screen interfaces' tests: curses draws into memory (its output
// goes to /dev/null) at the size asked for, keys are pushed back into its input queue,
// and the screen's cells are read back with their attributes.
#include <curses.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/CursesScreen.h"

namespace melvanor::ui {

class FakeTerminal {
 public:
  FakeTerminal(int rows, int cols) {
    setenv("LINES", std::to_string(rows).c_str(), 1);
    setenv("COLUMNS", std::to_string(cols).c_str(), 1);
    int fds[2];
    if (pipe(fds) == 0) {
      input_ = fdopen(fds[0], "r");
      writer_ = fds[1];
    }
    output_ = std::fopen("/dev/null", "w");
    set_test_terminal(input_, output_, "xterm");
  }
  ~FakeTerminal() {
    set_test_terminal(nullptr, nullptr, nullptr);
    if (input_ != nullptr) std::fclose(input_);
    if (writer_ >= 0) ::close(writer_);
    if (output_ != nullptr) std::fclose(output_);
    unsetenv("LINES");
    unsetenv("COLUMNS");
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  // Keys wait here in the order given until push() hands them to curses (whose queue
  // gives back the key pushed last first, and holds at most about a hundred).
  void keys(std::initializer_list<int> sequence) { pending_.insert(pending_.end(), sequence); }
  void text(const std::string& typed) {
    for (char c : typed) pending_.push_back(static_cast<unsigned char>(c));
  }
  void push() {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) ungetch(*it);
    pending_.clear();
  }

  // A row of the window as text (trailing blanks kept).
  static std::string row(int r, WINDOW* window = stdscr) {
    std::string out;
    for (int c = 0; c < getmaxx(window); ++c) out.push_back(static_cast<char>(mvwinch(window, r, c) & A_CHARTEXT));
    return out;
  }
  static chtype cell(int r, int c, WINDOW* window = stdscr) { return mvwinch(window, r, c); }
  static char at(int r, int c, WINDOW* window = stdscr) { return static_cast<char>(cell(r, c, window) & A_CHARTEXT); }
  static bool bold(int r, int c, WINDOW* window = stdscr) { return (cell(r, c, window) & A_BOLD) != 0; }
  static bool reverse(int r, int c, WINDOW* window = stdscr) { return (cell(r, c, window) & A_REVERSE) != 0; }

 private:
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
  int writer_ = -1;
  std::vector<int> pending_;
};

}  // namespace melvanor::ui
