#pragma once
// A terminal for the full-screen interfaces' tests: curses draws into memory (its output
// goes to /dev/null) at the size asked for, keys are pushed back into its input queue,
// and the screen's cells are read back with their attributes. FullScreenTest makes an
// interface current on it, with its waits recorded instead of slept.
#include <curses.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/InterfaceMode.h"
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

// The waits an interface asked for, in milliseconds.
inline std::vector<uint32_t> g_waits;
inline void record_wait(uint32_t ms) { g_waits.push_back(ms); }
// A command and its value as read() gives them.
inline std::pair<int32_t, int32_t> command(int32_t code, int32_t value) { return {code, value}; }

template <typename Interface>
class FullScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_waits.clear();
    previous_ = common::current_interface_or_null();
    ui_ = std::make_unique<Interface>();
    ui_->set_wait_function(record_wait);
    common::set_current_interface(ui_.get());
  }
  void TearDown() override {
    ui_->close();
    ui_.reset();
    common::set_current_interface(previous_);
    terminal_.reset();
  }
  bool open_at(int rows, int cols, bool trace) {
    terminal_ = std::make_unique<FakeTerminal>(rows, cols);
    ui_->trace = trace ? 1 : 0;
    return ui_->open(0, 0) == 0;
  }
  // The command of the keys waiting (CmdNone when they give none) and its value.
  std::pair<int32_t, int32_t> read() {
    terminal_->push();
    int32_t value = -12345;
    const int32_t code = ui_->read(value);
    return {code, value};
  }

  std::unique_ptr<FakeTerminal> terminal_;
  std::unique_ptr<Interface> ui_;
  common::InterfaceMode* previous_ = nullptr;
};

}  // namespace melvanor::ui
