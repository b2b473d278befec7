// The real program plays songs built here with a pure-tone GUS patch built here: notes
// start at their sample (within one control period) and sound at their pitch, the
// leading silence is gone, the song ends after its ring-out (or early when only silent
// events remain), every file format carries the same samples, and standard output gets
// the same bytes as a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 44100;
constexpr int32_t kControlPeriod = kRate / 1000;
// 120 beats a minute at 480 ticks a beat and 44100 Hz: 45.9375 samples a tick, exact
// for every multiple of 16 ticks.
constexpr int64_t samples_of(int64_t ticks) { return ticks * 735 / 16; }
// The tone: 10 periods of 100 samples at 44100 Hz (441 Hz), looped whole; after the
// note-off it plays to the end of its data.
constexpr int32_t kPeriod = 100;
constexpr int32_t kTonePoints = 10 * kPeriod;

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Interleaved 16-bit samples.
struct Audio {
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
  double mono(size_t frame) const {
    double sum = 0;
    for (int32_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
    return sum / channels;
  }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return (b[at] << 8) | b[at + 1]; }

void append_samples(Audio& a, const std::vector<uint8_t>& b, size_t from, size_t to, bool big_endian) {
  to = std::min(to, b.size());
  for (size_t p = from; p + 1 < to; p += 2) {
    a.samples.push_back(static_cast<int16_t>(big_endian ? (b[p] << 8) | b[p + 1] : b[p] | (b[p + 1] << 8)));
  }
}

Audio read_wav(const std::vector<uint8_t>& b) {
  Audio a;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b, at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0) {
      a.channels = b[at + 10] | (b[at + 11] << 8);
      a.rate = static_cast<int32_t>(le32(b, at + 12));
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      // Written to standard output the length fields stay unpatched: the data runs to the end.
      append_samples(a, b, at + 8, size == 0 || size == 0xFFFFFFFFu ? b.size() : at + 8 + size, false);
      break;
    }
    at += 8 + size;
  }
  return a;
}

Audio read_au(const std::vector<uint8_t>& b) {
  Audio a;
  if (b.size() < 24 || std::memcmp(b.data(), ".snd", 4) != 0 || be32(b, 12) != 3) return a;
  a.rate = static_cast<int32_t>(be32(b, 16));
  a.channels = static_cast<int32_t>(be32(b, 20));
  append_samples(a, b, be32(b, 4), b.size(), true);
  return a;
}

// The rate is an 80-bit extended number: exponent, then a 64-bit mantissa.
Audio read_aiff(const std::vector<uint8_t>& b) {
  Audio a;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = be32(b, at + 4);
    if (std::memcmp(&b[at], "COMM", 4) == 0) {
      a.channels = static_cast<int32_t>(be16(b, at + 8));
      const int exponent = static_cast<int>(be16(b, at + 16) & 0x7FFF) - 16383;
      a.rate = static_cast<int32_t>(std::ldexp(static_cast<double>(be32(b, at + 18)), exponent - 31));
    } else if (std::memcmp(&b[at], "SSND", 4) == 0) {
      append_samples(a, b, at + 16 + be32(b, at + 8), at + 8 + size, true);
    }
    at += 8 + size + (size & 1);
  }
  return a;
}

Audio read_raw(const std::vector<uint8_t>& b) {
  Audio a{kRate, 2, {}};
  append_samples(a, b, 0, b.size(), false);
  return a;
}

int16_t peak(const Audio& a) {
  int32_t p = 0;
  for (int16_t s : a.samples) p = std::max(p, std::abs(static_cast<int32_t>(s)));
  return static_cast<int16_t>(p);
}

// Frames where the sound begins after at least `gap` quiet frames.
std::vector<size_t> onsets(const Audio& a, size_t gap = 2000) {
  const double threshold = 0.1 * peak(a);
  std::vector<size_t> found;
  size_t quiet = gap;
  for (size_t f = 0; f < a.frames(); ++f) {
    if (std::abs(a.mono(f)) > threshold) {
      if (quiet >= gap) found.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

// The last frame louder than a tenth of the peak.
size_t last_sound(const Audio& a) {
  const double threshold = 0.1 * peak(a);
  for (size_t f = a.frames(); f-- > 0;) {
    if (std::abs(a.mono(f)) > threshold) return f;
  }
  return 0;
}

// Mean frequency in Hz from the rising zero crossings of frames [from, to).
double frequency(const Audio& a, size_t from, size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t f = std::max<size_t>(from, 1); f < to && f < a.frames(); ++f) {
    const double x0 = a.mono(f - 1), x1 = a.mono(f);
    if (x0 < 0 && x1 >= 0) {
      const double t = static_cast<double>(f - 1) + (-x0) / (x1 - x0);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first) * a.rate;
}

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

struct ToneNote {
  uint32_t tick;
  uint32_t length;  // 0: never released
  int key;
};

// Format 0 at 120 beats a minute; program 0 at tick 0, the notes, then `controls`
// controller events at control_tick. The song ends with its last event (End of Track
// adds no time of its own).
std::vector<uint8_t> tone_song(const std::vector<ToneNote>& notes, int controls = 0,
                               uint32_t control_tick = 0) {
  struct Item {
    uint32_t tick;
    int order;  // note-offs before note-ons at one tick
    int key;
  };
  std::vector<Item> items;
  for (const ToneNote& n : notes) {
    items.push_back({n.tick, 1, n.key});
    if (n.length > 0) items.push_back({n.tick + n.length, 0, n.key});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
  });
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).program(0, 0, 0);
  uint32_t now = 0;
  for (const Item& i : items) {
    if (i.order == 1) {
      song.note_on(i.tick - now, 0, i.key, 100);
    } else {
      song.note_off(i.tick - now, 0, i.key);
    }
    now = i.tick;
  }
  for (int c = 0; c < controls; ++c) {
    song.control(c == 0 ? control_tick - now : 0, 0, 7, 100 - c);
    if (c == 0) now = control_tick;
  }
  song.end_of_track(480);
  return song.bytes();
}

class PlaybackTest : public ::testing::Test {
 protected:
  // A copy of the program with an empty configuration beside it, so only the patch
  // named by the test's configuration plays.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "melvanor-e2e-play-XXXXXX").string();
    dir_ = new fs::path(mkdtemp(pattern.data()));
    fs::create_directories(*dir_ / "bin");
    fs::create_directories(*dir_ / "home");
    fs::copy_file(MELVANOR_BINARY, *dir_ / "bin" / "melvanor");
    fs::permissions(*dir_ / "bin" / "melvanor", fs::perms::owner_all);
    std::ofstream(*dir_ / "bin" / "melvanor.cfg") << "";

    PatchSample tone;
    tone.modes = 0x01 | 0x04;  // 16-bit, looping
    for (int32_t i = 0; i < kTonePoints; ++i) {
      tone.points.push_back(
          static_cast<int32_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * i / kPeriod))));
    }
    tone.loop_start = 0;
    tone.loop_end = 2 * kTonePoints;
    tone.root_freq = 441000;
    ASSERT_TRUE(write_file((*dir_ / "tone.pat").string(), build_patch(PatchSpec{{tone}})));
    std::ofstream(*dir_ / "tones.cfg") << "bank 0\n0 tone\n";
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static fs::path path(const std::string& name) { return *dir_ / name; }

  // Runs the program at 44100 Hz with the tone configuration; standard output goes
  // to `stdout_file` (or the log), standard error to the log. The exit status.
  static int run(const std::vector<std::string>& args, const std::string& stdout_file = "") {
    const std::string log = path("log.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", path("home").c_str(), 1);
      std::vector<std::string> words = {(*dir_ / "bin" / "melvanor").string(),
                                        "-c",
                                        path("tones.cfg").string(),
                                        "-L",
                                        dir_->string(),
                                        "-s",
                                        "44100"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      if (!freopen(stdout_file.empty() ? log.c_str() : stdout_file.c_str(), "w", stdout)) _exit(126);
      if (!freopen(log.c_str(), stdout_file.empty() ? "a" : "w", stderr)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string log_text() {
    std::ifstream in(path("log.txt"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Writes the song and renders it as a WAVE file.
  static Audio render(const std::vector<uint8_t>& song, const std::string& name) {
    EXPECT_TRUE(write_file(path(name + ".mid").string(), song));
    EXPECT_EQ(run({"-Ow1S", "-o", path(name + ".wav").string(), path(name + ".mid").string()}), 0)
        << log_text();
    return read_wav(read_bytes(path(name + ".wav")));
  }

  static fs::path* dir_;
};

fs::path* PlaybackTest::dir_ = nullptr;

TEST_F(PlaybackTest, NotesStartOnTimeAtTheirPitchWithoutTheLeadingSilence) {
  // The first note lies two beats in; the song starts with it.
  constexpr uint32_t kLead = 960;
  const std::vector<ToneNote> notes = {{kLead, 240, 60},
                                       {kLead + 480, 240, 64},
                                       {kLead + 960, 480, 67},
                                       {kLead + 1680, 240, 72},
                                       {kLead + 2160, 240, 57}};
  const Audio a = render(tone_song(notes), "timing");
  ASSERT_EQ(a.rate, kRate);
  ASSERT_EQ(a.channels, 2);

  const std::vector<size_t> found = onsets(a);
  ASSERT_EQ(found.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    const int64_t expected = samples_of(notes[i].tick - kLead);
    EXPECT_NEAR(static_cast<double>(found[i]), static_cast<double>(expected), kControlPeriod);
    const size_t from = found[i] + 500;
    const size_t to = found[i] + static_cast<size_t>(samples_of(notes[i].length)) - 500;
    EXPECT_NEAR(frequency(a, from, to), key_frequency(notes[i].key), 0.002 * key_frequency(notes[i].key));
  }
}

TEST_F(PlaybackTest, TheLastNoteRingsOutAndTheFileEndsAfterTheRingOut) {
  // The song ends with the note-on of a note that is never released: the note sounds
  // one more second, is released (its tone runs to its end within the first 3/32 s
  // step), and a second of silence closes the file.
  constexpr uint32_t kLast = 960;
  const Audio a = render(tone_song({{0, 480, 69}, {kLast, 0, 72}}), "ringout");
  const int64_t end = samples_of(kLast);
  EXPECT_EQ(static_cast<int64_t>(a.frames()), end + kRate + kRate * 3 / 32 + 20 + kRate);
  const int64_t last = static_cast<int64_t>(last_sound(a));
  EXPECT_GE(last, end + kRate);
  EXPECT_LE(last, end + kRate + kTonePoints + kControlPeriod);
  EXPECT_NEAR(frequency(a, end + 1000, end + kRate - 1000), key_frequency(72), 0.002 * key_frequency(72));
}

TEST_F(PlaybackTest, OnlySilentEventsLeftEndTheSongEarly) {
  // After the last note only ten volume changes at 3 s (and the beat steps before
  // them): playing stops at the first full buffer after the tone died away, and a
  // second of silence closes the file.
  const Audio a = render(tone_song({{0, 480, 69}}, 10, 2880), "early");
  const int64_t off = samples_of(480);
  const int64_t stopped = static_cast<int64_t>(a.frames()) - kRate;
  EXPECT_EQ(stopped % 4096, 0);
  EXPECT_GE(stopped, off);
  EXPECT_LE(stopped, off + kTonePoints + 4096);
  const std::string log = log_text();
  const size_t at = log.find(" MIDI events are ignored");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t line = log.rfind('\n', at);
  EXPECT_GE(std::stoi(log.substr(line == std::string::npos ? 0 : line + 1, at)), 10) << log;
}

TEST_F(PlaybackTest, EveryFileFormatCarriesTheSameSamples) {
  const std::vector<uint8_t> song = tone_song({{0, 240, 62}, {480, 240, 74}});
  ASSERT_TRUE(write_file(path("formats.mid").string(), song));
  struct Format {
    const char* mode;
    const char* file;
    Audio (*read)(const std::vector<uint8_t>&);
  };
  const Format formats[] = {
      {"-Ow1S", "formats.wav", read_wav},
      {"-Ou1S", "formats.au", read_au},
      {"-Oa1S", "formats.aiff", read_aiff},
      {"-Or1Ss", "formats.raw", read_raw},
  };
  std::vector<Audio> decoded;
  for (const Format& f : formats) {
    SCOPED_TRACE(f.mode);
    ASSERT_EQ(run({f.mode, "-o", path(f.file).string(), path("formats.mid").string()}), 0) << log_text();
    decoded.push_back(f.read(read_bytes(path(f.file))));
    EXPECT_EQ(decoded.back().rate, kRate);
    EXPECT_EQ(decoded.back().channels, 2);
  }
  ASSERT_GT(decoded[0].frames(), static_cast<size_t>(kRate));
  EXPECT_GT(peak(decoded[0]), 1000);
  for (size_t i = 1; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].samples, decoded[0].samples) << formats[i].mode;
  }
}

TEST_F(PlaybackTest, StandardOutputGetsTheBytesOfTheFile) {
  ASSERT_TRUE(write_file(path("stdout.mid").string(), tone_song({{0, 480, 65}})));
  // Raw data: the very same bytes.
  ASSERT_EQ(run({"-Or1Ss", "-o", path("file.raw").string(), path("stdout.mid").string()}), 0) << log_text();
  ASSERT_EQ(run({"-Or1Ss", "-o", "-", path("stdout.mid").string()}, path("piped.raw").string()), 0)
      << log_text();
  const std::vector<uint8_t> file_raw = read_bytes(path("file.raw"));
  EXPECT_GT(file_raw.size(), 4u * kRate);
  EXPECT_EQ(read_bytes(path("piped.raw")), file_raw);
  // A WAVE file: standard output cannot be patched afterwards, so only the header's
  // length fields may differ.
  ASSERT_EQ(run({"-Ow1S", "-o", path("file.wav").string(), path("stdout.mid").string()}), 0) << log_text();
  ASSERT_EQ(run({"-Ow1S", "-o", "-", path("stdout.mid").string()}, path("piped.wav").string()), 0)
      << log_text();
  const std::vector<uint8_t> file_wav = read_bytes(path("file.wav"));
  const std::vector<uint8_t> piped_wav = read_bytes(path("piped.wav"));
  ASSERT_EQ(piped_wav.size(), file_wav.size());
  EXPECT_EQ(std::vector<uint8_t>(piped_wav.begin() + 44, piped_wav.end()),
            std::vector<uint8_t>(file_wav.begin() + 44, file_wav.end()));
  EXPECT_EQ(read_wav(piped_wav).samples, read_wav(file_wav).samples);
}

}  // namespace
}  // namespace melvanor::testing
