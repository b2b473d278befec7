#pragma once
// Runs a program (the real melvanor) as a user would: its arguments, a HOME and working
// directory of the test's choosing, standard input from /dev/null, its standard output
// and error captured. Any of the three standard descriptors can be closed instead, as
// `<&-`, `>&-` and `2>&-` do; standard input can instead be a pipe that never delivers
// a byte, or a pseudo-terminal that becomes the program's controlling terminal;
// standard error can join standard output (`2>&1`), and standard output can go to a
// file. A signal can be sent once a text has appeared (or a while after), or once a
// condition of the test's holds.
//
// The child's environment is PATH, HOME (when given), the test's own sanitizer options
// and kernel choice (so that instrumented and scalar test runs reach the program too),
// and the further entries of `environment`.
//
//   ProgramRun run(MELVANOR_BINARY, {"-Ow", "-o", "out.wav", "song.mid"});
//   run.directory = dir.path();
//   ProgramResult r = run_program(run);
//   EXPECT_EQ(r.exit_code, 0) << r.err;
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvanor::testing {

struct ProgramRun {
  ProgramRun(std::filesystem::path program, std::vector<std::string> args)
      : program(std::move(program)), args(std::move(args)) {}

  std::filesystem::path program;
  std::vector<std::string> args;
  std::string name;                 // the name it is started under (argv[0]); its path when empty
  std::filesystem::path home;       // HOME of the child; none set when empty
  std::filesystem::path directory;  // working directory; the test's own when empty
  std::vector<std::string> environment;  // further NAME=value entries
  bool close_stdin = false;
  bool close_stdout = false;
  bool close_stderr = false;
  bool waiting_stdin = false;         // standard input an open pipe that never delivers a byte
  bool terminal = false;              // in a session of its own, a new pseudo-terminal as its
                                      // controlling terminal and standard input
  bool error_to_output = false;       // standard error into standard output's pipe (or file)
  std::filesystem::path output_file;  // standard output written there instead of captured
  int signal = 0;                     // sent once standard output or error contains signal_after
  std::string signal_after;
  std::function<bool()> signal_when;          // when given, the signal waits for it instead (asked
                                              // every few milliseconds)
  std::chrono::milliseconds signal_delay{0};  // how long after signal_after appeared
  std::chrono::seconds deadline{60};          // then the child is killed
};

struct ProgramResult {
  bool exited = false;
  int exit_code = -1;  // -1 unless it exited
  int killed_by = 0;   // the signal that ended it
  std::string out;
  std::string err;
  std::string terminal;      // what it wrote to its terminal
  double seconds = 0;        // from start to end
  double signalled_at = -1;  // seconds from the start; -1 when no signal was sent
  // When each piece of standard output arrived: seconds from the start, and the end of
  // the piece in `out`.
  std::vector<std::pair<double, size_t>> arrivals;

  // Seconds from the start until `text` had arrived on standard output; -1 if never.
  double arrival_of(const std::string& text) const;
};

ProgramResult run_program(const ProgramRun& run);

// The lines of `text` (a program's output) that start with one of the prefixes.
std::vector<std::string> lines_starting(const std::string& text,
                                        std::initializer_list<std::string_view> prefixes);

// Copies `program` into directory/bin as `name`, with `configuration` (when given) as
// the melvanor.cfg beside it, so that its program-directory configuration is the test's
// to choose. The copy's path.
std::filesystem::path copy_program(const std::filesystem::path& program,
                                   const std::filesystem::path& directory,
                                   const std::string& name = "melvanor",
                                   const std::optional<std::string>& configuration = std::string());

// Configuration lines that remove every SoundFont the configuration file names (the
// build's default configuration plays its SoundFonts before any patch).
std::string soundfonts_removed(const std::filesystem::path& configuration);

}  // namespace melvanor::testing
