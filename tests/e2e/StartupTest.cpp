// Runs the real program: banner, option errors, configuration search, interrupts, and
// where messages go when audio takes standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// copy_program takes a pointer, so &kEmpty asks for a configuration file without text, where
// nullptr asks for none to be written.
const std::string kEmpty;

// The paths have no default in the struct itself; in_dir fills them in. With `directory` left
// empty the child's chdir fails and the run ends with status 127.
struct ProgramRun {
  std::vector<std::string> args;
  fs::path program = MELVANOR_BINARY;
  fs::path home;       // HOME of the child; the test's own empty directory by default
  fs::path directory;  // working directory; the test's directory by default
  // 0 sends nothing, and signal_after is then not used.
  int signal = 0;      // sent once standard output (or error) contains signal_after
  std::string signal_after;
  bool signal_after_on_stderr = false;
};

// The initial values are also what run_program returns when a pipe cannot be made. An exit_code of
// -1 cannot come from a program, whose status is 0 to 255, so it marks a run that did not exit by
// itself.
struct Result {
  bool exited = false;
  int exit_code = -1;
  int killed_by = 0;
  std::string out;
  std::string err;
};

// Runs the program with standard input an open pipe that never delivers a byte, so a
// song read from "-" waits.
Result run_program(const ProgramRun& run) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  // The program sees its bare file name as its first word, while execve below gets the full path.
  std::vector<std::string> words = {run.program.filename().string()};
  words.insert(words.end(), run.args.begin(), run.args.end());
  // The pointers lead into the strings of `words`, which must not change or grow from here until
  // the child has called execve.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + run.home.string();
  std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // The child gets these two variables and no others, so the locale and other settings of whoever
  // runs the tests do not reach it.
  std::vector<char*> env = {home.data(), path.data(), nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    // A blocked or ignored signal stays so across execve. Without this reset, a test run started
    // with SIGHUP ignored, as under nohup, would hand that on to the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(run.directory.c_str()) != 0) _exit(127);
    execve(run.program.c_str(), argv.data(), env.data());
    // Reached when execve fails. _exit skips the exit handlers and buffered output that the child
    // copied from the test process.
    _exit(127);
  }
  // The parent must give up its write ends of out and err, or read would not report the end of the
  // stream after the program exits and the loop would last until the deadline. The write end of
  // `in` stays open on purpose.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result result;
  // A run without a signal counts as already signalled, so the loop never calls kill for it.
  bool signalled = run.signal == 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    // The wait is cut to 100 ms so that the deadline is checked even while the program prints
    // nothing.
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has descriptor -1, which poll ignores. POLLHUP has to be accepted too:
      // after the program exits it may be the sole event, and the read that follows returns 0 and
      // closes the stream.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    // The search covers all the text gathered so far, not the last buffer, so a marker split
    // between two reads is still found.
    const std::string& watched = run.signal_after_on_stderr ? result.err : result.out;
    if (!signalled && watched.find(run.signal_after) != std::string::npos) {
      kill(pid, run.signal);
      signalled = true;
    }
  }
  // Without the kill, waitpid below would wait for a hung program without limit.
  if (open_streams > 0) kill(pid, SIGKILL);  // hung: the test fails on the status below
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Closed this late because an earlier close would give the program an end of file on standard
  // input, and a song read from "-" would no longer wait.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Gives each test a fresh scratch directory with an empty home, an empty configuration and a
// playable song. A test takes a run from in_dir, may point it at a copied program, and passes it
// to run_program.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/melvanor-e2e-XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directory(dir_ / "home");
    write(dir_ / "empty.cfg", "");
    // A song without events: it plays, so a run that gets to it succeeds.
    write(dir_ / "song.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\4\0\xff\x2f\0", 26));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // program is started. An existing file is replaced.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  // The working directory is the scratch directory, so arguments such as "song.mid" and
  // "empty.cfg" can be relative.
  ProgramRun in_dir(std::vector<std::string> args) const {
    ProgramRun run;
    run.args = std::move(args);
    run.home = dir_ / "home";
    run.directory = dir_;
    return run;
  }
  // A copy of the program in its own directory, so its program-directory
  // configuration is the test's to choose.
  fs::path copy_program(const std::string& name, const std::string* configuration) const {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // Tests with several cases copy under the same name again, which would throw without
    // overwrite_existing.
    fs::copy_file(MELVANOR_BINARY, bin / name, fs::copy_options::overwrite_existing);
    // With nullptr a melvanor.cfg left by an earlier call stays in place; a test that needs it
    // gone removes it itself.
    if (configuration != nullptr) write(bin / "melvanor.cfg", *configuration);
    return bin / name;
  }

  fs::path dir_;
};

TEST_F(StartupTest, WithoutArgumentsOnlyTheBannerIsPrinted) {
  // A configuration beside the program that would be reported if it were read.
  std::string broken = "no such keyword\n";
  ProgramRun run = in_dir({});
  run.program = copy_program("melvanor", &broken);
  write(run.home / ".melvanor.cfg", broken);
  Result r = run_program(run);
  EXPECT_EQ(r.exit_code, 0);
  // rfind with position 0 tries a match at the start alone, so this checks that the output begins
  // with the banner.
  EXPECT_EQ(r.out.rfind("\n Melvanor version 0.2i -- Experimental MIDI to WAVE converter\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(StartupTest, RejectedOptionsAndMissingSongsEndWithTheHelpHint) {
  struct Case {
    std::vector<std::string> args;
    // Whether the "Invalid argument" message is expected; the comparison below also fails if it
    // appears where it should not.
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
    Result r = run_program(in_dir(c.args));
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
  // The output of -h serves as the reference for the --help cases, so the help text is not
  // repeated here.
  const Result help = run_program(in_dir({"-h"}));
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
    Result r = run_program(in_dir(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (c.exit_code == 1) {
      EXPECT_NE(r.err.find("Try melvanor -h for help\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(StartupTest, TheHelpHintNamesTheProgramAsStarted) {
  // Options without a song bring out the hint, and the copy's name, "player", differs from the
  // usual one, so a fixed name in the message would fail.
  ProgramRun run = in_dir({"-c", "empty.cfg"});
  run.program = copy_program("player", nullptr);
  Result r = run_program(run);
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
    // Each text in err_has must occur somewhere in standard error, and none of those in err_lacks
    // may.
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
    run.program = copy_program("melvanor", c.program_directory_file ? &kEmpty : nullptr);
    // The cases share one bin directory: the file written for the second case would still be there
    // for the third. Removing a file that does not exist is no error.
    if (!c.program_directory_file) fs::remove(dir_ / "bin" / "melvanor.cfg");
    // Likewise a personal file from the case before must not carry over.
    fs::remove(run.home / ".melvanor.cfg");
    if (!c.personal.empty()) write(run.home / ".melvanor.cfg", c.personal);
    Result r = run_program(run);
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
    run.program = copy_program("melvanor", &kEmpty);
    run.signal = c.signal;
    // This line shows that the program has got as far as the song, so the signal does not arrive
    // during startup.
    run.signal_after = "Playing -\n";
    Result r = run_program(run);
    // A program ended by the signal's default action would have exited false and exit_code -1; the
    // test wants an exit of its own with 255.
    EXPECT_TRUE(r.exited) << strsignal(c.signal) << " killed by " << r.killed_by;
    EXPECT_EQ(r.exit_code, 255) << strsignal(c.signal);
    bool has_break = r.out.find("\n***BREAK\n") != std::string::npos;
    EXPECT_EQ(has_break, c.prints_break) << strsignal(c.signal) << "\n" << r.out;
  }
}

TEST_F(StartupTest, WithAudioOnStandardOutputTheBreakLineGoesToStandardError) {
  // The first "-" is the output file, standard output. The last is the song, standard input, and
  // "--" before it ends the options, since a lone "-" there would be taken as their end and
  // skipped.
  ProgramRun run = in_dir({"-Ow", "-o", "-", "--", "-"});
  run.program = copy_program("melvanor", &kEmpty);
  run.signal = SIGINT;
  run.signal_after = "Playing -\n";
  // The marker is not expected on standard output here; watching that stream would leave the
  // signal unsent and the run waiting for the 60-second deadline.
  run.signal_after_on_stderr = true;
  Result r = run_program(run);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out.find("***BREAK"), std::string::npos) << "the audio stream carries the break line";
  EXPECT_NE(r.err.find("***BREAK\n"), std::string::npos) << r.err;
}

TEST_F(StartupTest, WithAudioOnStandardOutputMessagesGoToStandardError) {
  ProgramRun run = in_dir({"-Ow", "-o", "-", "missing.mid"});
  run.program = copy_program("melvanor", &kEmpty);
  Result r = run_program(run);
  EXPECT_EQ(r.exit_code, 1) << r.err;  // no song could be played
  EXPECT_NE(r.err.find("Playing missing.mid\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.mid: No such file or directory\n"), std::string::npos) << r.err;
  // Standard output is searched for the message texts and not required to be empty, since it
  // belongs to the audio.
  EXPECT_EQ(r.out.find("Playing"), std::string::npos);
  EXPECT_EQ(r.out.find("missing.mid"), std::string::npos);
}

}  // namespace
