/*
 * Runs run_driver against a fake interface, tracer and output and checks the exit code, the stderr
 * text and the order in which the three are opened and closed. The fakes append lines to the
 * shared g_log, so a whole run can be compared with one list of strings. Setting a fake's fail
 * flag before the run makes its open report failure. The fixture installs the fakes as the current
 * modes, and afterwards puts back the earlier modes and settings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "driver/Driver.h"
#include "synth/TraceQueue.h"

namespace melvanor::driver {
namespace {

std::vector<std::string> g_log;
void log(std::string entry) { g_log.push_back(std::move(entry)); }

int32_t g_immediate_calls = 0;
void count_call(int32_t) { ++g_immediate_calls; }

class FakeInterface : public common::InterfaceMode {
 public:
  FakeInterface() : InterfaceMode("fake interface", 'F') {}
  int32_t open(int32_t stdin_used, int32_t stdout_used) override {
    // The two flags stand side by side without a separator: "interface open 10" would mean
    // standard input used, standard output not.
    log("interface open " + std::to_string(stdin_used) + std::to_string(stdout_used));
    if (fail) return 1;
    opened = 1;
    return 0;
  }
  int32_t close() override {
    log("interface close");
    opened = 0;
    return 0;
  }
  // Logs the count and the first name only, so run needs at least one song.
  void play_list(int32_t count, char** names) override {
    log("play_list " + std::to_string(count) + " " + names[0]);
    // Without tracing the trace queue makes every call at once.
    synth::trace_call1(count_call, 0);
  }
  int32_t read(int32_t&) override { return common::CmdNone; }
  int32_t vmessage(common::MessageKind kind, common::MessageLevel, const char* format,
                   va_list args) override {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    log(std::string(kind == common::MessageKind::Fatal ? "fatal: " : "message: ") + text);
    return 0;
  }
  bool fail = false;
};

class FakeTracer : public common::WrdTracer {
 public:
  FakeTracer() : WrdTracer("fake tracer", 'F') {}
  int32_t open(const char*) override {
    log("tracer open");
    if (fail) return 1;
    opened = 1;
    return 0;
  }
  void apply(int32_t, int32_t, const int32_t*) override {}
  void close() override {
    log("tracer close");
    opened = 0;
  }
  bool fail = false;
};

class FakeOutput : public common::OutputMode {
 public:
  FakeOutput() : OutputMode("fake output", 'F', 44100, common::ENC_16BIT, 1, "default.wav") {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override {
    // Logging the name shows what the driver had put there before opening: "default.wav" from the
    // constructor unless the settings give another.
    log("output open " + file_name);
    if (fail) return -1;
    fd = 3;
    return 0;
  }
  void close() override {
    log("output close");
    fd = -1;
  }
  void output(int32_t*, int32_t) override {}
  int32_t current_position() override { return 0; }  // can report a position
  bool fail = false;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy, not a reference, because the driver writes into the settings during a run, for
    // example the control ratio.
    saved_settings_ = common::settings();
    saved_ui_ = common::current_interface_or_null();
    saved_out_ = common::current_output_or_null();
    saved_wrd_ = common::current_wrd_tracer_or_null();
    common::set_current_interface(&ui_);
    common::set_current_output(&out_);
    common::set_current_wrd_tracer(&wrd_);
    synth::trace_init();
    g_log.clear();
    g_immediate_calls = 0;
  }
  void TearDown() override {
    common::settings() = saved_settings_;
    // This flag lives in the run state, outside the saved settings, so it needs its own reset or
    // later runs would fail too.
    common::run_state().output_write_failed = 0;
    // The fakes are members of the fixture and die with it, so the global pointers must stop
    // referring to them here.
    common::set_current_interface(saved_ui_);
    common::set_current_output(saved_out_);
    common::set_current_wrd_tracer(saved_wrd_);
    synth::trace_init();
  }
  // songs_ owns the characters that names_ points to, so both stay alive during the run. The
  // pointers are taken after the move, because a short string may keep its text inside the object.
  int run(std::vector<std::string> songs) {
    songs_ = std::move(songs);
    names_.clear();
    for (std::string& s : songs_) names_.push_back(s.data());
    return run_driver(static_cast<int32_t>(names_.size()), names_.data());
  }

  FakeInterface ui_;
  FakeTracer wrd_;
  FakeOutput out_;

 private:
  common::RunSettings saved_settings_;
  common::InterfaceMode* saved_ui_ = nullptr;
  common::OutputMode* saved_out_ = nullptr;
  common::WrdTracer* saved_wrd_ = nullptr;
  std::vector<std::string> songs_;
  std::vector<char*> names_;
};

TEST_F(DriverTest, OpensPlaysAndClosesInOrder) {
  EXPECT_EQ(run({"a.mid", "b.mid"}), kExitSuccess);
  EXPECT_EQ(g_log, (std::vector<std::string>{"interface open 00", "tracer open", "output open default.wav",
                                             "play_list 2 a.mid", "output close", "interface close",
                                             "tracer close"}));
  EXPECT_EQ(g_immediate_calls, 1);
}

TEST_F(DriverTest, OpenFailuresCloseWhatWasOpenedAndGiveTheirExitCode) {
  struct Case {
    const char* failing;
    int expected_code;
    std::string expected_stderr;
    std::vector<std::string> expected_log;
  };
  const Case cases[] = {
      {"interface",
       kExitInterfaceFailed,
       "Couldn't open fake interface (`F')\n",
       {"interface open 00", "output close"}},
      {"tracer",
       kExitUsage,
       "Couldn't open WRD Tracer: fake tracer (`F')\n",
       {"interface open 00", "tracer open", "output close", "interface close"}},
      {"output",
       kExitOutputFailed,
       "",
       {"interface open 00", "tracer open", "output open default.wav",
        "fatal: Couldn't open fake output (`F')", "tracer close", "interface close"}},
  };
  // The output's failure is told through the interface, already open by then, so stderr stays
  // empty; the other two failures are written to stderr.
  for (const Case& c : cases) {
    g_log.clear();
    ui_.fail = std::string(c.failing) == "interface";
    wrd_.fail = std::string(c.failing) == "tracer";
    out_.fail = std::string(c.failing) == "output";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run({"a.mid"}), c.expected_code) << c.failing;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_stderr) << c.failing;
    EXPECT_EQ(g_log, c.expected_log) << c.failing;
  }
}

TEST_F(DriverTest, StandardInputAndOutputAreTold) {
  common::settings().output_file_given = true;
  common::settings().output_file_name = "-";
  EXPECT_EQ(run({"a.mid", "-"}), kExitSuccess);
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log[0], "interface open 11");
  EXPECT_EQ(out_.file_name, "-");

  g_log.clear();
  common::settings().output_file_name = "song.wav";
  EXPECT_EQ(run({"a.mid"}), kExitSuccess);
  EXPECT_EQ(g_log[0], "interface open 00");
  // Entry 1 is the tracer's open, so the output's is entry 2.
  EXPECT_EQ(g_log[2], "output open song.wav");
}

TEST_F(DriverTest, TheControlRatioFollowsTheRateUnlessGiven) {
  struct Case {
    int32_t rate;
    int32_t given;
    int32_t expected;
  };
  // Without a given ratio the result is the rate divided by 1000, held to 1..255: 22050 gives 22,
  // 500 gives 0 and is raised to 1, 400000 gives 400 and is cut to 255.
  const Case cases[] = {{44100, 0, 44}, {22050, 0, 22}, {500, 0, 1}, {400000, 0, 255}, {44100, 7, 7}};
  for (const Case& c : cases) {
    out_.rate = c.rate;
    // Must be set for each case: the driver stores its result in this same field, and a leftover
    // 44 would count as given in the next run.
    common::settings().control_ratio = c.given;
    run({"a.mid"});
    EXPECT_EQ(common::settings().control_ratio, c.expected) << c.rate;
  }
}

TEST_F(DriverTest, AFailedAudioWriteMakesTheRunFail) {
  common::run_state().output_write_failed = 1;
  EXPECT_EQ(run({"a.mid"}), kExitOutputFailed);
}

}  // namespace
}  // namespace melvanor::driver
