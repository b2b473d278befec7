#pragma once
// Runs a program (the real melvanor) as a user would: its arguments, a HOME and working
// directory of the test's choosing, standard input from /dev/null, its standard output
// and error captured. Any of the three standard descriptors can be closed instead, as
// `<&-`, `>&-` and `2>&-` do; a signal can be sent once a text has appeared.
//
//   ProgramRun run(MELVANOR_BINARY, {"-Ow", "-o", "out.wav", "song.mid"});
//   run.directory = dir.path();
//   ProgramResult r = run_program(run);
//   EXPECT_EQ(r.exit_code, 0) << r.err;
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace melvanor::testing {

struct ProgramRun {
  ProgramRun(std::filesystem::path program, std::vector<std::string> args)
      : program(std::move(program)), args(std::move(args)) {}

  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path home;       // HOME of the child; none set when empty
  std::filesystem::path directory;  // working directory; the test's own when empty
  std::vector<std::string> environment;  // further NAME=value entries (PATH is passed on)
  bool close_stdin = false;
  bool close_stdout = false;
  bool close_stderr = false;
  int signal = 0;            // sent once standard output or error contains signal_after
  std::string signal_after;
  std::chrono::seconds deadline{60};  // then the child is killed
};

struct ProgramResult {
  bool exited = false;
  int exit_code = -1;  // -1 unless it exited
  int killed_by = 0;   // the signal that ended it
  std::string out;
  std::string err;
  double seconds = 0;  // from start to end
};

ProgramResult run_program(const ProgramRun& run);

}  // namespace melvanor::testing
