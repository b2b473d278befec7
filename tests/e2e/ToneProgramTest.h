#pragma once
// Shared by the end-to-end tests of the sound card and what plays along with it: a
// scratch directory holding a looped pure tone (441 Hz at 44100 Hz) as program 0 of
// tone.cfg, which removes the default configuration's SoundFonts (they would play
// before the patch), and the real program run there with that configuration on the
// audio device a test chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace melvanor::testing {

class ToneProgramTest : public ::testing::Test {
 protected:
  explicit ToneProgramTest(const std::string& purpose) : dir_(purpose) {}

  void SetUp() override {
    ASSERT_TRUE(write_file(dir_.file("tone.pat"), build_patch(PatchSpec{{looped_tone(12000, 1)}})));
    dir_.write("tone.cfg", soundfonts_removed(std::filesystem::path(MELVANOR_BUILD_DIR) / "melvanor.cfg") +
                               "dir " + dir_.path().string() + "\nbank 0\n0 tone.pat\n");
  }

  // The program in the directory (its HOME too) with the tone configuration, in the C
  // locale; `device` becomes MELVANOR_AUDIO_DEVICE (none when empty).
  ProgramRun tone_run(std::vector<std::string> args, const std::string& device) const {
    args.insert(args.begin(), {"-c", "tone.cfg"});
    ProgramRun run(MELVANOR_BINARY, args);
    run.name = "melvanor";
    run.home = dir_.path();
    run.directory = dir_.path();
    run.environment = {"LANG=C"};
    if (!device.empty()) run.environment.push_back("MELVANOR_AUDIO_DEVICE=" + device);
    return run;
  }
  // Runs it; an instrumented program must not report.
  static ProgramResult checked_run(const ProgramRun& run) {
    const ProgramResult outcome = run_program(run);
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    return outcome;
  }

  TempDir dir_;
};

}  // namespace melvanor::testing
