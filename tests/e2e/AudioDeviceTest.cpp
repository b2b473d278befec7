// The real program on the sound card (mode 'd'): through libasound's file device, on
// the simulated card with the dumb interface's trace, without a card, and ended by an
// interrupt while it waits for the last audio.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct ProgramRun {
  std::vector<std::string> args;
  std::string device;        // MELVANOR_AUDIO_DEVICE; empty: not set
  std::string signal_after;  // SIGINT half a second after this text came on standard output
};

struct Outcome {
  int exit_code = -1;  // -1 when the program did not exit by itself
  std::string out;
  std::string err;
  double seconds = 0;  // from the start to the end of the program
  double signalled_at = -1;
  // When each piece of standard output arrived, in seconds from the start.
  std::vector<std::pair<double, size_t>> arrivals;  // (time, end of the piece in `out`)

  // Seconds from the start until `text` had arrived on standard output; -1 if never.
  double arrival_of(const std::string& text) const {
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    for (const auto& [time, end] : arrivals) {
      if (end >= at + text.size()) return time;
    }
    return -1;
  }
};

Outcome run_program(const fs::path& directory, const ProgramRun& run) {
  Outcome outcome;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return outcome;
  std::vector<std::string> words = {"melvanor"};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"HOME=" + directory.string(), "LANG=C"};
  if (!run.device.empty()) environment.push_back("MELVANOR_AUDIO_DEVICE=" + run.device);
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
  double signal_time = -1;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && since_start() < 60) {
    if (poll(fds, 2, 10) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
      if (i == 0) outcome.arrivals.emplace_back(since_start(), outcome.out.size());
    }
    if (!run.signal_after.empty() && signal_time < 0 && outcome.out.find(run.signal_after) != std::string::npos) {
      signal_time = since_start() + 0.5;
    }
    if (signal_time >= 0 && outcome.signalled_at < 0 && since_start() >= signal_time) {
      kill(pid, SIGINT);
      outcome.signalled_at = since_start();
    }
  }
  if (open_streams > 0) kill(pid, SIGKILL);  // hung: the status below fails the test
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.seconds = since_start();
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t u32le(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

struct Wave {
  uint32_t channels = 0, rate = 0, bits = 0;
  std::vector<uint8_t> data;  // to the end of the file when the length was left open
};

Wave read_wave(const fs::path& path) {
  const std::vector<uint8_t> file = read_file(path);
  Wave wave;
  size_t at = 12;
  while (file.size() >= 12 && at + 8 <= file.size()) {
    const uint32_t length = u32le(file, at + 4);
    const std::string id(file.begin() + at, file.begin() + at + 4);
    if (id == "fmt " && at + 24 <= file.size()) {
      wave.channels = file[at + 10] | file[at + 11] << 8;
      wave.rate = u32le(file, at + 12);
      wave.bits = file[at + 22] | file[at + 23] << 8;
    } else if (id == "data") {
      const size_t end = std::min<size_t>(file.size(), at + 8 + static_cast<size_t>(length));
      wave.data.assign(file.begin() + at + 8, file.begin() + end);
      break;
    }
    at += 8 + length + (length & 1);
  }
  return wave;
}

class AudioDeviceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/melvanor-audio-XXXXXX";
    dir_ = mkdtemp(pattern);
    // A looped sine of 100 points at 44100 Hz: a pure tone of 441 Hz.
    melvanor::testing::PatchSample tone;
    tone.modes = 0x01 | 0x04;  // 16-bit, looping
    for (int i = 0; i < 100; ++i) tone.points.push_back(static_cast<int32_t>(12000 * std::sin(2 * M_PI * i / 100)));
    tone.loop_start = 0;
    tone.loop_end = 200;
    tone.root_freq = 441000;
    ASSERT_TRUE(melvanor::testing::write_file((dir_ / "tone.pat").string(),
                                              melvanor::testing::build_patch(melvanor::testing::PatchSpec{{tone}})));
    // The SoundFonts of the default configuration would play before the patch.
    std::ostringstream cfg;
    std::ifstream defaults(fs::path(MELVANOR_BUILD_DIR) / "melvanor.cfg");
    for (std::string line; std::getline(defaults, line);) {
      if (line.rfind("soundfont ", 0) == 0) cfg << line << " remove\n";
    }
    cfg << "dir " << dir_.string() << "\nbank 0\n0 tone.pat\n";
    std::ofstream(dir_ / "tone.cfg") << cfg.str();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A song of `notes` half-second notes of program 0.
  void write_song(int notes) {
    melvanor::testing::SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < notes; ++i) song.note_on(0, 0, 60 + i % 12, 100).note_off(480, 0, 60 + i % 12);
    ASSERT_TRUE(song.write((dir_ / "song.mid").string()));
  }
  Outcome melvanor(std::vector<std::string> args, const std::string& device, const std::string& signal_after = "") {
    std::vector<std::string> all = {"-c", "tone.cfg"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome outcome = run_program(dir_, ProgramRun{all, device, signal_after});
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    return outcome;
  }

  fs::path dir_;
};

TEST_F(AudioDeviceEndToEnd, TheFileDeviceReceivesTheSamplesOfTheWaveWriter) {
  write_song(4);
  const Outcome written = melvanor({"-Ow", "-o", "reference.wav", "song.mid"}, "");
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const Outcome played = melvanor({"song.mid"}, "file:FILE=" + (dir_ / "out.wav").string() + ",FORMAT=wav");
  ASSERT_EQ(played.exit_code, 0) << played.err;

  const Wave reference = read_wave(dir_ / "reference.wav");
  const Wave device = read_wave(dir_ / "out.wav");
  EXPECT_EQ(device.channels, 2u);
  EXPECT_EQ(device.rate, 22050u);
  EXPECT_EQ(device.bits, 16u);
  ASSERT_GT(reference.data.size(), 4u * 22050u);  // two seconds of sound and ring-out
  EXPECT_NE(std::count(reference.data.begin(), reference.data.end(), 0), static_cast<long>(reference.data.size()))
      << "the song is silent";
  EXPECT_TRUE(device.data == reference.data) << device.data.size() << " bytes against " << reference.data.size();
}

TEST_F(AudioDeviceEndToEnd, WithoutACardTheModeCannotOpen) {
  write_song(1);
  const Outcome outcome = melvanor({"song.mid"}, "melvanor_missing_card");
  EXPECT_EQ(outcome.exit_code, 2);
  const std::string all = outcome.out + outcome.err;
  const size_t none = all.find("No audio devices present!");
  const size_t fatal = all.find("Couldn't open ALSA audio driver (`d')");
  ASSERT_NE(none, std::string::npos) << all;
  ASSERT_NE(fatal, std::string::npos) << all;
  if (outcome.err.find("No audio devices present!") != std::string::npos &&
      outcome.err.find("Couldn't open") != std::string::npos) {
    EXPECT_LT(outcome.err.find("No audio devices present!"), outcome.err.find("Couldn't open"));
  }
  EXPECT_EQ(all.find("ALSA lib"), std::string::npos) << "libasound printed its own lines";
}

TEST_F(AudioDeviceEndToEnd, TheTracedTimeAdvancesWithTheSound) {
  write_song(6);  // 3 s
  const Outcome outcome = melvanor({"-idt", "song.mid"}, "simulated");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The time line shows a second once the card has played that far, not when the
  // engine rendered it (which runs ahead by the queued fragments).
  const double one = outcome.arrival_of("0:01");
  const double two = outcome.arrival_of("0:02");
  ASSERT_GT(one, 0) << outcome.out;
  ASSERT_GT(two, 0) << outcome.out;
  EXPECT_GT(one, 0.95);
  EXPECT_GT(two, 1.95);
  EXPECT_LT(two, 10.0);
  EXPECT_GT(outcome.seconds, 2.9);  // the program waited until everything had played
}

TEST_F(AudioDeviceEndToEnd, AnInterruptWhileWaitingForTheLastAudioStopsAtOnce) {
  write_song(6);
  // With 64 fragments the whole song (with its ring-out, about 5 s) is handed over at
  // once; the program then waits in the final flush until it has played.
  const Outcome outcome = melvanor({"-B", "64", "song.mid"}, "simulated", "Playing song.mid");
  EXPECT_EQ(outcome.exit_code, 255) << outcome.err;
  ASSERT_GT(outcome.signalled_at, 0);
  EXPECT_LT(outcome.seconds - outcome.signalled_at, 2.0);
  EXPECT_NE(outcome.out.find("***BREAK"), std::string::npos) << outcome.out;
}

}  // namespace
