// The real program with a song and a WRD script of the same name: the dumb tracer shows
// the commands when the sound card plays them, the null tracer never opens the script,
// and with the audio on standard output the TTY and console tracers draw on the
// terminal (a pseudo-terminal here) instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/ToneProgramTest.h"
#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;

class WrdPlayback : public ToneProgramTest {
 protected:
  WrdPlayback() : ToneProgramTest("wrd") {}

  void SetUp() override {
    ToneProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // Six half-second notes at 120 beats a minute in 4/4: a measure is two seconds.
    SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).time_signature(0, 4, 2).program(0, 0, 0);
    for (int i = 0; i < 6; ++i) song.note_on(0, 0, 60 + i, 100).note_off(480, 0, 60 + i);
    ASSERT_TRUE(song.write(dir_.file("song.mid")));
  }

  void write_script(const std::string& text) { std::ofstream(dir_ / "song.wrd", std::ios::binary) << text; }
  // With `terminal` in a session of its own whose controlling terminal is a new
  // pseudo-terminal.
  ProgramResult melvanor(const std::vector<std::string>& args, const std::string& device = "",
                         bool terminal = false, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    ProgramRun run = tone_run(args, device);
    run.terminal = terminal;
    run.deadline = deadline;
    return checked_run(run);
  }
};

const char* const kScript =
    "@STARTUP(0);\r\n"
    "At the start;\r\n"
    "@COLOR(17);\r\n"
    "@WAIT(2);\r\n"
    "In the second measure\r\n";

TEST_F(WrdPlayback, TheDumbTracerShowsTheCommandsWhenTheyAreHeard) {
  write_script(kScript);
  const ProgramResult outcome = melvanor({"-idt", "-Wd", "song.mid"}, "simulated");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  const double first = outcome.arrival_of("At the start");
  const double second = outcome.arrival_of("In the second measure");
  ASSERT_GT(first, 0) << outcome.out;
  ASSERT_GT(second, 0) << outcome.out;
  // The second text belongs to the second measure, two seconds after the first: it
  // comes when the card has played that far, after the running time passed a second.
  EXPECT_GT(second - first, 1.5);
  EXPECT_LT(outcome.out.find("0:01"), outcome.out.find("In the second measure")) << outcome.out;
}

TEST_F(WrdPlayback, WithTheNullTracerTheScriptIsNeverOpened) {
  // Opening a FIFO for reading waits for a writer: a reader that opened it would hang.
  ASSERT_EQ(mkfifo((dir_ / "song.wrd").c_str(), 0600), 0);
  const ProgramResult quiet =
      melvanor({"-W-", "-Ow", "-o", "out.wav", "song.mid"}, "", false, std::chrono::seconds(20));
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("WRD"), std::string::npos) << quiet.out;

  fs::remove(dir_ / "song.wrd");
  write_script(kScript);
  const ProgramResult shown = melvanor({"-Wd", "-Ow", "-o", "out.wav", "song.mid"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("At the start\n@COLOR(17)\nIn the second measure\n"), std::string::npos) << shown.out;
}

TEST_F(WrdPlayback, WithTheAudioOnStandardOutputTheTracersDrawOnTheTerminal) {
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
  close(probe);
  write_script(kScript);
  for (const char* tracer : {"-Wt", "-Ww"}) {
    const ProgramResult outcome = melvanor({tracer, "-Or", "-o", "-", "song.mid"}, "", true);
    ASSERT_EQ(outcome.exit_code, 0) << tracer << outcome.err;
    EXPECT_NE(outcome.terminal.find("At the start"), std::string::npos) << tracer << outcome.terminal;
    EXPECT_NE(outcome.terminal.find("In the second measure"), std::string::npos) << tracer << outcome.terminal;
    EXPECT_EQ(outcome.out.find("At the start"), std::string::npos) << tracer;
    EXPECT_GT(outcome.out.size(), 44100u) << tracer << ": the audio is on standard output";
  }
}

}  // namespace
}  // namespace melvanor::testing
