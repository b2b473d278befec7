// The real program with a song and a WRD script of the same name: the dumb tracer shows
// the commands when the sound card plays them, the null tracer never opens the script,
// and with the audio on standard output the TTY and console tracers draw on the
// terminal (a pseudo-terminal here) instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct Outcome {
  int exit_code = -1;  // -1 when the program did not exit by itself
  std::string out;
  std::string err;
  std::string terminal;  // what the program wrote to its controlling terminal
  std::vector<std::pair<double, size_t>> arrivals;  // (seconds from the start, end of the piece in `out`)

  double arrival_of(const std::string& text) const {
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    for (const auto& [time, end] : arrivals) {
      if (end >= at + text.size()) return time;
    }
    return -1;
  }
};

// Runs the program in `directory`; with `terminal` in a session of its own whose
// controlling terminal is a new pseudo-terminal.
Outcome run_program(const fs::path& directory, std::vector<std::string> args, const std::string& device,
                    bool terminal, double deadline_seconds = 60) {
  Outcome outcome;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return outcome;
  int master = -1;
  std::string slave_name;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return outcome;
    slave_name = ptsname(master);
  }
  args.insert(args.begin(), "melvanor");
  std::vector<char*> argv;
  for (std::string& w : args) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"HOME=" + directory.string(), "LANG=C"};
  if (!device.empty()) environment.push_back("MELVANOR_AUDIO_DEVICE=" + device);
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> env;
  for (std::string& e : environment) env.push_back(e.data());
  env.push_back(nullptr);

  const auto start = Steady::now();
  const pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (terminal) {
      setsid();
      const int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
      if (slave < 0) _exit(126);
      dup2(slave, 0);
      close(slave);
      close(master);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execve(MELVANOR_BINARY, argv.data(), env.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  auto since_start = [&] { return std::chrono::duration<double>(Steady::now() - start).count(); };
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && since_start() < deadline_seconds) {
    if (poll(fds, terminal ? 3 : 2, 10) < 0) break;
    for (int i = 0; i < (terminal ? 3 : 2); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        // The terminal stays open while the program runs; only the pipes end the loop.
        if (i < 2) --open_streams;
        close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      std::string& to = i == 0 ? outcome.out : i == 1 ? outcome.err : outcome.terminal;
      to.append(buffer, static_cast<size_t>(n));
      if (i == 0) outcome.arrivals.emplace_back(since_start(), outcome.out.size());
    }
  }
  if (open_streams > 0) kill(pid, SIGKILL);  // hung: the status below fails the test
  int status = 0;
  waitpid(pid, &status, 0);
  // What the terminal still holds.
  if (terminal && fds[2].fd >= 0) {
    for (;;) {
      pollfd p{fds[2].fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(fds[2].fd, buffer, sizeof buffer);
      if (n <= 0) break;
      outcome.terminal.append(buffer, static_cast<size_t>(n));
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class WrdPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/melvanor-wrd-XXXXXX";
    dir_ = mkdtemp(pattern);
    // A looped sine: a pure tone.
    melvanor::testing::PatchSample tone;
    tone.modes = 0x01 | 0x04;  // 16-bit, looping
    for (int i = 0; i < 100; ++i) tone.points.push_back(static_cast<int32_t>(12000 * std::sin(2 * M_PI * i / 100)));
    tone.loop_start = 0;
    tone.loop_end = 200;
    tone.root_freq = 441000;
    ASSERT_TRUE(melvanor::testing::write_file((dir_ / "tone.pat").string(),
                                              melvanor::testing::build_patch(melvanor::testing::PatchSpec{{tone}})));
    std::ostringstream cfg;
    std::ifstream defaults(fs::path(MELVANOR_BUILD_DIR) / "melvanor.cfg");
    for (std::string line; std::getline(defaults, line);) {
      if (line.rfind("soundfont ", 0) == 0) cfg << line << " remove\n";
    }
    cfg << "dir " << dir_.string() << "\nbank 0\n0 tone.pat\n";
    std::ofstream(dir_ / "tone.cfg") << cfg.str();
    // Six half-second notes at 120 beats a minute in 4/4: a measure is two seconds.
    melvanor::testing::SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).time_signature(0, 4, 2).program(0, 0, 0);
    for (int i = 0; i < 6; ++i) song.note_on(0, 0, 60 + i, 100).note_off(480, 0, 60 + i);
    ASSERT_TRUE(song.write((dir_ / "song.mid").string()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_script(const std::string& text) { std::ofstream(dir_ / "song.wrd", std::ios::binary) << text; }
  Outcome melvanor(std::vector<std::string> args, const std::string& device = "", bool terminal = false,
                   double deadline = 60) {
    args.insert(args.begin(), {"-c", "tone.cfg"});
    Outcome outcome = run_program(dir_, args, device, terminal, deadline);
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    return outcome;
  }

  fs::path dir_;
};

const char* const kScript =
    "@STARTUP(0);\r\n"
    "At the start;\r\n"
    "@COLOR(17);\r\n"
    "@WAIT(2);\r\n"
    "In the second measure\r\n";

TEST_F(WrdPlayback, TheDumbTracerShowsTheCommandsWhenTheyAreHeard) {
  write_script(kScript);
  const Outcome outcome = melvanor({"-idt", "-Wd", "song.mid"}, "simulated");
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
  const Outcome quiet = melvanor({"-W-", "-Ow", "-o", "out.wav", "song.mid"}, "", false, 20);
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("WRD"), std::string::npos) << quiet.out;

  fs::remove(dir_ / "song.wrd");
  write_script(kScript);
  const Outcome shown = melvanor({"-Wd", "-Ow", "-o", "out.wav", "song.mid"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("At the start\n@COLOR(17)\nIn the second measure\n"), std::string::npos) << shown.out;
}

TEST_F(WrdPlayback, WithTheAudioOnStandardOutputTheTracersDrawOnTheTerminal) {
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
  close(probe);
  write_script(kScript);
  for (const char* tracer : {"-Wt", "-Ww"}) {
    const Outcome outcome = melvanor({tracer, "-Or", "-o", "-", "song.mid"}, "", true);
    ASSERT_EQ(outcome.exit_code, 0) << tracer << outcome.err;
    EXPECT_NE(outcome.terminal.find("At the start"), std::string::npos) << tracer << outcome.terminal;
    EXPECT_NE(outcome.terminal.find("In the second measure"), std::string::npos) << tracer << outcome.terminal;
    EXPECT_EQ(outcome.out.find("At the start"), std::string::npos) << tracer;
    EXPECT_GT(outcome.out.size(), 44100u) << tracer << ": the audio is on standard output";
  }
}

}  // namespace
