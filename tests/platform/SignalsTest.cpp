/*
 * Sends real signals to death-test child processes and checks how each one ends: by the signal's
 * default action before handling is armed, through the signal thread while the main thread is
 * stuck, or through the main thread after an interrupted wait. A stub interface prints a line when
 * it is closed, so the expected error output shows that the close happened and what was printed
 * before it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/InterfaceMode.h"
#include "platform/Signals.h"

namespace melvanor::platform {
namespace {

using namespace common;

class ClosingInterface : public InterfaceMode {
 public:
  ClosingInterface() : InterfaceMode("closing test interface", 'T') {}
  int32_t open(int32_t, int32_t) override {
    opened = 1;
    return 0;
  }
  int32_t close() override {
    std::fputs("[interface closed]\n", stderr);
    opened = 0;
    return 0;
  }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return CmdNone; }
  int32_t vmessage(MessageKind, MessageLevel, const char*, va_list) override { return 0; }
};

void install_open_interface() {
  // Static, because the current-interface pointer must stay valid after this function returns.
  static ClosingInterface ui;
  set_current_interface(&ui);
  ui.open(0, 0);
}

[[noreturn]] void block_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(SignalsDeathTest, BeforeArmingASignalHasItsDefaultEffect) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // plain fork, which matters because the child starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_signal_thread();
        kill(getpid(), SIGTERM);
        block_forever();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalsDeathTest, TheSignalThreadClosesAndExitsWhenTheMainThreadIsStuck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_open_interface();
        arm_signal_handling();
        kill(getpid(), SIGTERM);
        block_forever();  // never reaches a poll point
      },
      ::testing::ExitedWithCode(255), "^\\[interface closed\\]\n$");  // SIGTERM prints no break line
}

TEST(SignalsDeathTest, AWaitEndsAtOnceAndTheMainThreadPrintsTheBreak) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The early exits tell two failures apart: code 1 means the wait was not reported as
  // interrupted, code 2 that it was but took more than 5 of its 20 seconds.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // so the death test sees standard output
        install_open_interface();
        arm_signal_handling();
        kill(getpid(), SIGINT);
        auto start = std::chrono::steady_clock::now();
        if (!sleep_unless_interrupted(20000)) std::_Exit(1);
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) std::_Exit(2);
        finish_interrupted_run();
      },
      ::testing::ExitedWithCode(255), "\\*\\*\\*BREAK\n\\[interface closed\\]\n$");
}

TEST(Signals, NothingIsInterruptedWithoutASignal) {
  EXPECT_FALSE(interrupted());
  EXPECT_FALSE(sleep_unless_interrupted(1));
}

}  // namespace
}  // namespace melvanor::platform
