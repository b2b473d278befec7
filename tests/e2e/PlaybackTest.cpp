// The real program plays songs built here with a pure-tone GUS patch built here: notes
// start at their sample (within one control period) and sound at their pitch, the
// leading silence is gone, the song ends after its ring-out (or early when only silent
// events remain), every file format carries the same samples, and standard output gets
// the same bytes as a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WaveFile.h"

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

// Interleaved 16-bit samples.
struct Audio {
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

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
  const WaveFile w = WaveFile::parse(b);
  Audio a{w.rate, w.channels, {}};
  for (int32_t v : w.samples()) a.samples.push_back(static_cast<int16_t>(v));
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

template <typename Sample>
int32_t peak(const std::vector<Sample>& samples) {
  int32_t p = 0;
  for (Sample s : samples) p = std::max(p, std::abs(static_cast<int32_t>(s)));
  return p;
}

// A tenth of the largest sample: louder frames sound.
double sounding(const WaveFile& a) { return 0.1 * peak(a.samples()) / 32768.0; }

// The last frame that sounds.
size_t last_sound(const WaveFile& a) {
  const double threshold = sounding(a);
  for (size_t f = a.frames(); f-- > 0;) {
    if (std::abs(a.mono[f]) > threshold) return f;
  }
  return 0;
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
    dir_ = new TempDir("e2e-play");
    fs::create_directories(*dir_ / "home");
    copy_program(MELVANOR_BINARY, dir_->path());
    ASSERT_TRUE(write_file(dir_->file("tone.pat"),
                           build_patch(PatchSpec{{looped_tone(20000, kTonePoints / kPeriod)}})));
    dir_->write("tones.cfg", "bank 0\n0 tone\n");
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path path(const std::string& name) { return *dir_ / name; }

  // Runs the program at 44100 Hz with the tone configuration; standard output goes
  // to `stdout_file` (or the log), standard error to the log. The exit status.
  static int run(const std::vector<std::string>& args, const std::string& stdout_file = "") {
    std::vector<std::string> words = {"-c", path("tones.cfg").string(), "-L", dir_->path().string()};
    words.insert(words.end(), {"-s", "44100"});
    words.insert(words.end(), args.begin(), args.end());
    ProgramRun run(path("bin/melvanor"), words);
    run.home = path("home");
    if (stdout_file.empty()) {
      run.error_to_output = true;
    } else {
      run.output_file = stdout_file;
    }
    const ProgramResult r = run_program(run);
    log_ = stdout_file.empty() ? r.out : r.err;
    return r.exit_code;
  }
  static std::string log_text() { return log_; }

  // Writes the song and renders it as a WAVE file.
  static WaveFile render(const std::vector<uint8_t>& song, const std::string& name) {
    EXPECT_TRUE(write_file(path(name + ".mid").string(), song));
    EXPECT_EQ(run({"-Ow1S", "-o", path(name + ".wav").string(), path(name + ".mid").string()}), 0)
        << log_text();
    return WaveFile::read(path(name + ".wav"));
  }

  static TempDir* dir_;
  static inline std::string log_;  // what the last run printed
};

TempDir* PlaybackTest::dir_ = nullptr;

TEST_F(PlaybackTest, NotesStartOnTimeAtTheirPitchWithoutTheLeadingSilence) {
  // The first note lies two beats in; the song starts with it.
  constexpr uint32_t kLead = 960;
  const std::vector<ToneNote> notes = {{kLead, 240, 60},
                                       {kLead + 480, 240, 64},
                                       {kLead + 960, 480, 67},
                                       {kLead + 1680, 240, 72},
                                       {kLead + 2160, 240, 57}};
  const WaveFile a = render(tone_song(notes), "timing");
  ASSERT_EQ(a.rate, kRate);
  ASSERT_EQ(a.channels, 2);

  const std::vector<size_t> found = a.onsets(2000, sounding(a));
  ASSERT_EQ(found.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    const int64_t expected = samples_of(notes[i].tick - kLead);
    EXPECT_NEAR(static_cast<double>(found[i]), static_cast<double>(expected), kControlPeriod);
    const size_t from = found[i] + 500;
    const size_t to = found[i] + static_cast<size_t>(samples_of(notes[i].length)) - 500;
    EXPECT_NEAR(a.frame_frequency(from, to), key_frequency(notes[i].key),
                0.002 * key_frequency(notes[i].key));
  }
}

TEST_F(PlaybackTest, TheLastNoteRingsOutAndTheFileEndsAfterTheRingOut) {
  // The song ends with the note-on of a note that is never released: the note sounds
  // one more second, is released (its tone runs to its end within the first 3/32 s
  // step), and a second of silence closes the file.
  constexpr uint32_t kLast = 960;
  const WaveFile a = render(tone_song({{0, 480, 69}, {kLast, 0, 72}}), "ringout");
  const int64_t end = samples_of(kLast);
  EXPECT_EQ(static_cast<int64_t>(a.frames()), end + kRate + kRate * 3 / 32 + 20 + kRate);
  const int64_t last = static_cast<int64_t>(last_sound(a));
  EXPECT_GE(last, end + kRate);
  EXPECT_LE(last, end + kRate + kTonePoints + kControlPeriod);
  EXPECT_NEAR(a.frame_frequency(end + 1000, end + kRate - 1000), key_frequency(72),
              0.002 * key_frequency(72));
}

TEST_F(PlaybackTest, OnlySilentEventsLeftEndTheSongEarly) {
  // After the last note only ten volume changes at 3 s (and the beat steps before
  // them): playing stops at the first full buffer after the tone died away, and a
  // second of silence closes the file.
  const WaveFile a = render(tone_song({{0, 480, 69}}, 10, 2880), "early");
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
    decoded.push_back(f.read(file_bytes(path(f.file))));
    EXPECT_EQ(decoded.back().rate, kRate);
    EXPECT_EQ(decoded.back().channels, 2);
  }
  ASSERT_GT(decoded[0].frames(), static_cast<size_t>(kRate));
  EXPECT_GT(peak(decoded[0].samples), 1000);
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
  const std::vector<uint8_t> file_raw = file_bytes(path("file.raw"));
  EXPECT_GT(file_raw.size(), 4u * kRate);
  EXPECT_EQ(file_bytes(path("piped.raw")), file_raw);
  // A WAVE file: standard output cannot be patched afterwards, so only the header's
  // length fields may differ.
  ASSERT_EQ(run({"-Ow1S", "-o", path("file.wav").string(), path("stdout.mid").string()}), 0) << log_text();
  ASSERT_EQ(run({"-Ow1S", "-o", "-", path("stdout.mid").string()}, path("piped.wav").string()), 0)
      << log_text();
  const std::vector<uint8_t> file_wav = file_bytes(path("file.wav"));
  const std::vector<uint8_t> piped_wav = file_bytes(path("piped.wav"));
  ASSERT_EQ(piped_wav.size(), file_wav.size());
  EXPECT_EQ(std::vector<uint8_t>(piped_wav.begin() + 44, piped_wav.end()),
            std::vector<uint8_t>(file_wav.begin() + 44, file_wav.end()));
  EXPECT_EQ(read_wav(piped_wav).samples, read_wav(file_wav).samples);
}

}  // namespace
}  // namespace melvanor::testing
