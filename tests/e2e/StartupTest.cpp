// Runs the real program: banner, option errors, configuration search, interrupts, and
// where messages go when audio takes standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using melvanor::testing::ProgramResult;
using melvanor::testing::ProgramRun;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "home");
    write(dir_ / "empty.cfg", "");
    // A song without events: it plays, so a run that gets to it succeeds.
    write(dir_ / "song.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\4\0\xff\x2f\0", 26));
  }

  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  // Runs with HOME the test's own empty directory, in the test's directory, and with
  // standard input an open pipe that never delivers a byte, so a song read from "-"
  // waits.
  ProgramRun in_dir(std::vector<std::string> args) const {
    ProgramRun run(MELVANOR_BINARY, std::move(args));
    run.name = "melvanor";
    run.home = dir_ / "home";
    run.directory = dir_.path();
    run.waiting_stdin = true;
    return run;
  }
  // A copy of the program in its own directory, so its program-directory
  // configuration is the test's to choose.
  void use_copy(ProgramRun& run, const std::string& name,
                const std::optional<std::string>& configuration) const {
    run.program = melvanor::testing::copy_program(MELVANOR_BINARY, dir_.path(), name, configuration);
    run.name = name;
  }

  melvanor::testing::TempDir dir_{"e2e"};
};

TEST_F(StartupTest, WithoutArgumentsOnlyTheBannerIsPrinted) {
  // A configuration beside the program that would be reported if it were read.
  std::string broken = "no such keyword\n";
  ProgramRun run = in_dir({});
  use_copy(run, "melvanor", broken);
  write(run.home / ".melvanor.cfg", broken);
  ProgramResult r = run_program(run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("\n Melvanor version 0.2i -- Experimental MIDI to WAVE converter\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(StartupTest, RejectedOptionsAndMissingSongsEndWithTheHelpHint) {
  struct Case {
    std::vector<std::string> args;
    bool scanner_error;
  };
  const Case cases[] = {
      {{"-c", "empty.cfg", "-z", "song.mid"}, true},          // a letter not in the option string
      {{"-c", "empty.cfg", "-o"}, true},                      // a missing option argument
      {{"-c", "empty.cfg", "-a"}, false},                     // options but no song
      {{"-c", "empty.cfg", "-a", "-"}, false},                // "-" ends the options and is skipped
      {{"-c", "empty.cfg", "-s", "100", "song.mid"}, false},  // the handler refuses the value
  };
  for (const Case& c : cases) {
    ProgramResult r = run_program(in_dir(c.args));
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    EXPECT_EQ(r.exit_code, 1) << words;
    EXPECT_EQ(r.out, "") << words;
    EXPECT_EQ(r.err.find("get command line option: Invalid argument\n") != std::string::npos, c.scanner_error)
        << words << r.err;
    EXPECT_NE(r.err.find("Try melvanor -h for help\n"), std::string::npos) << words << r.err;
  }
}

TEST_F(StartupTest, DoubleDashHelpAndVersionAsTheFirstWord) {
  const ProgramResult help = run_program(in_dir({"-h"}));
  ASSERT_EQ(help.exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // all of standard output
  };
  const Case cases[] = {
      {{"--help"}, 0, help.out},
      {{"--help", "-Ol", "song.mid"}, 0, help.out},
      {{"--version"}, 0, " Melvanor version 0.2i -- Experimental MIDI to WAVE converter\n"},
      // Elsewhere, and other words beginning with "--", they end the options as before.
      {{"-c", "empty.cfg", "--help"}, 1, ""},
      {{"-c", "empty.cfg", "-Ol", "--version"}, 1, ""},
      {{"--verbose"}, 1, ""},
  };
  for (const Case& c : cases) {
    ProgramResult r = run_program(in_dir(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (c.exit_code == 1) {
      EXPECT_NE(r.err.find("Try melvanor -h for help\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(StartupTest, TheHelpHintNamesTheProgramAsStarted) {
  ProgramRun run = in_dir({"-c", "empty.cfg"});
  use_copy(run, "player", std::nullopt);
  ProgramResult r = run_program(run);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Try player -h for help\n"), std::string::npos) << r.err;
}

TEST_F(StartupTest, ConfigurationSearch) {
  const bool system_file_exists = access("/etc/melvanor.cfg", F_OK) == 0;
  struct Case {
    const char* name;
    bool program_directory_file;
    std::string personal;  // text of ~/.melvanor.cfg, "" for none
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> err_has;
    std::vector<std::string> err_lacks;
  };
  const Case cases[] = {
      {"the program directory's file is preferred",
       true,
       "",
       {"-Ol", "song.mid"},
       0,
       {},
       {"/etc/melvanor.cfg"}},
      {"the personal file is read in addition",
       true,
       "no such keyword\n",
       {"-Ol", "song.mid"},
       0,
       {"home/.melvanor.cfg: line 1: syntax error"},
       {}},
      {"the personal file alone is not a loaded configuration",
       false,
       "# fine\n",
       {"-Ol", "song.mid"},
       1,
       {"Try melvanor -h for help"},
       {}},
      {"-L looks for ./melvanor.cfg in the search directories",
       false,
       "",
       {"-L", "patches", "-Ol", "song.mid"},
       0,
       {},
       {"Try melvanor"}},
      {"-x texts are read and their errors counted",
       true,
       "",
       {"-x", "no such keyword", "-Ol", "song.mid"},
       1,
       {"(configuration): line 1: syntax error", "Try melvanor -h for help"},
       {}},
  };
  fs::create_directory(dir_ / "patches");
  write(dir_ / "patches" / "melvanor.cfg", "");
  for (const Case& c : cases) {
    if (!c.program_directory_file && system_file_exists) continue;  // the system file would load
    ProgramRun run = in_dir(c.args);
    use_copy(run, "melvanor", c.program_directory_file ? std::optional<std::string>("") : std::nullopt);
    if (!c.program_directory_file) fs::remove(dir_ / "bin" / "melvanor.cfg");
    fs::remove(run.home / ".melvanor.cfg");
    if (!c.personal.empty()) write(run.home / ".melvanor.cfg", c.personal);
    ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    for (const std::string& text : c.err_has)
      EXPECT_NE(r.err.find(text), std::string::npos) << c.name << "\n" << r.err;
    for (const std::string& text : c.err_lacks)
      EXPECT_EQ(r.err.find(text), std::string::npos) << c.name << "\n" << r.err;
  }
}

TEST_F(StartupTest, ASignalDuringAWaitEndsTheRunWithStatus255) {
  struct Case {
    int signal;
    bool prints_break;
  };
  const Case cases[] = {{SIGINT, true}, {SIGQUIT, true}, {SIGTERM, false}, {SIGHUP, false}};
  for (const Case& c : cases) {
    // The song is read from standard input, which never delivers a byte.
    ProgramRun run = in_dir({"-Ow", "-o", "out.wav", "--", "-"});
    use_copy(run, "melvanor", "");
    run.signal = c.signal;
    run.signal_after = "Playing -\n";
    ProgramResult r = run_program(run);
    EXPECT_TRUE(r.exited) << strsignal(c.signal) << " killed by " << r.killed_by;
    EXPECT_EQ(r.exit_code, 255) << strsignal(c.signal);
    bool has_break = r.out.find("\n***BREAK\n") != std::string::npos;
    EXPECT_EQ(has_break, c.prints_break) << strsignal(c.signal) << "\n" << r.out;
  }
}

TEST_F(StartupTest, WithAudioOnStandardOutputTheBreakLineGoesToStandardError) {
  ProgramRun run = in_dir({"-Ow", "-o", "-", "--", "-"});
  use_copy(run, "melvanor", "");
  run.signal = SIGINT;
  run.signal_after = "Playing -\n";
  ProgramResult r = run_program(run);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out.find("***BREAK"), std::string::npos) << "the audio stream carries the break line";
  EXPECT_NE(r.err.find("***BREAK\n"), std::string::npos) << r.err;
}

TEST_F(StartupTest, WithAudioOnStandardOutputMessagesGoToStandardError) {
  ProgramRun run = in_dir({"-Ow", "-o", "-", "missing.mid"});
  use_copy(run, "melvanor", "");
  ProgramResult r = run_program(run);
  EXPECT_EQ(r.exit_code, 1) << r.err;  // no song could be played
  EXPECT_NE(r.err.find("Playing missing.mid\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.mid: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Playing"), std::string::npos);
  EXPECT_EQ(r.out.find("missing.mid"), std::string::npos);
}

}  // namespace
