/*
 * Checks the size limit of the guarded allocators and the order in which exit_cleanly shuts things
 * down. Both end the process, so those parts are death tests: the statement runs in a child
 * process, and its exit code and standard error are compared. The fakes below write a mark to
 * standard error for each call, which makes the order of the calls visible in that text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/OutputMode.h"
#include "common/WrdTracer.h"

namespace melvanor::common {
namespace {

TEST(GuardedAlloc, AllowsExactlyTheLimit) {
  void* p = guarded_alloc(kGuardedAllocLimit);
  ASSERT_NE(p, nullptr);
  p = guarded_realloc(p, kGuardedAllocLimit);
  guarded_free(p);
  char* copy = guarded_strdup(nullptr);
  EXPECT_STREQ(copy, "");
  guarded_free(copy);
}

TEST(GuardedAllocDeathTest, OneByteBeyondTheLimitEndsTheRunWithCode10) {
  // In this style the child starts the test program afresh instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The limit is 4194304 bytes, so one more gives the number in the message.
  EXPECT_EXIT(guarded_alloc(kGuardedAllocLimit + 1), ::testing::ExitedWithCode(10),
              "Strange, I feel like allocating 4194305 bytes. This must be a bug.");
  EXPECT_EXIT(guarded_realloc(nullptr, kGuardedAllocLimit + 1), ::testing::ExitedWithCode(10),
              "Strange, I feel like allocating");
}

// Fakes that report on standard error what exit_cleanly does to them.
class RecordingOutput : public OutputMode {
 public:
  RecordingOutput() : OutputMode("recording output", 'R', 44100, ENC_16BIT, kModeRendersAudio, nullptr) {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override {
    // No real device is behind this number; it only makes the mode look open until close sets it
    // to -1.
    fd = 3;
    return 0;
  }
  void close() override {
    std::fputs("[output closed]", stderr);
    fd = -1;
  }
  void output(int32_t*, int32_t) override {}
  void purge() override { std::fputs("[output purged]", stderr); }
};

class RecordingInterface : public InterfaceMode {
 public:
  RecordingInterface() : InterfaceMode("recording interface", 'R') {}
  int32_t open(int32_t, int32_t) override {
    opened = 1;
    return 0;
  }
  int32_t close() override {
    std::fputs("[interface closed]", stderr);
    opened = 0;
    return 0;
  }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return CmdNone; }
  // Messages go to the same stream as the marks, so an unexpected one would break the anchored
  // pattern below.
  int32_t vmessage(MessageKind, MessageLevel, const char* format, va_list args) override {
    std::vfprintf(stderr, format, args);
    return 0;
  }
};

class RecordingTracer : public WrdTracer {
 public:
  RecordingTracer() : WrdTracer("recording tracer", 'R') {}
  int32_t open(const char*) override {
    opened = 1;
    return 0;
  }
  void apply(int32_t, int32_t, const int32_t*) override {}
  void close() override {
    std::fputs("[tracer closed]", stderr);
    opened = 0;
  }
};

TEST(ExitCleanlyDeathTest, ClosesWhatIsOpenInOrderAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs only in the child process, so the fakes installed as current do not reach other tests.
  // Without open(), the output mode keeps the state its constructor gave it.
  auto run = [](bool output_open) {
    static RecordingOutput out;
    static RecordingInterface ui;
    static RecordingTracer wrd;
    set_current_output(&out);
    set_current_interface(&ui);
    set_current_wrd_tracer(&wrd);
    ui.open(0, 0);
    wrd.open(nullptr);
    if (output_open) out.open();
    exit_cleanly(10);
  };
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(10),
              R"(\[output purged\]\[output closed\]\[interface closed\]\[tracer closed\])");
  // A closed output mode is neither purged nor closed again.
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(10), R"(^\[interface closed\]\[tracer closed\]$)");
}

}  // namespace
}  // namespace melvanor::common
