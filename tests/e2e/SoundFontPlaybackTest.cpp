// The real program with SoundFonts: a General MIDI song rendered with the default
// configuration (build/melvanor.cfg, naming Debian's General MIDI SoundFont) sounds on
// every channel, drums included; and a SoundFont's tremolo and vibrato modulate the
// output at the rate their generators ask for.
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
#include <string>
#include <vector>

#include "fixtures/Sf3Writer.h"
#include "fixtures/SmfBuilder.h"
#include "fixtures/SoundFontWriter.h"
#include "instruments/SoundFontReader.h"
#include "support/TempDir.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;
using namespace instruments;

constexpr const char* kGmBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Runs the program with HOME in the scratch directory (no personal configuration), so
// only the configuration beside the program is read; the exit status.
int run_program(const TempDir& dir, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", dir.path().c_str(), 1);
    std::vector<std::string> words = {MELVANOR_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string log = (dir / "log.txt").string();
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    execv(MELVANOR_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Wave {
  int32_t rate = 0;
  std::vector<double> mono;  // the channels averaged, -1..1
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A 16-bit PCM RIFF WAVE file.
Wave read_wave(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wave w;
  int32_t channels = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(b, at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0) {
      channels = b[at + 10] | (b[at + 11] << 8);
      w.rate = static_cast<int32_t>(le32(b, at + 12));
    } else if (std::memcmp(&b[at], "data", 4) == 0 && channels > 0) {
      const size_t end = std::min(b.size(), at + 8 + size);
      for (size_t p = at + 8; p + 2 * channels <= end; p += 2 * channels) {
        double sum = 0;
        for (int32_t c = 0; c < channels; ++c) {
          sum += static_cast<int16_t>(b[p + 2 * c] | (b[p + 2 * c + 1] << 8)) / 32768.0;
        }
        w.mono.push_back(sum / channels);
      }
    }
    at += 8 + size;
  }
  return w;
}

double rms(const Wave& w, double from, double to) {
  const auto a = static_cast<size_t>(std::max(0.0, from * w.rate));
  const auto b = std::min(w.mono.size(), static_cast<size_t>(to * w.rate));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += w.mono[i] * w.mono[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

struct Note {
  int channel;
  int program;  // -1: drums
  int key;
  double start;  // seconds
};

constexpr double kNoteLength = 0.6;
constexpr double kSlot = 3.0;  // the note and the silence after it, long enough for a tail to die away

TEST(SoundFontPlayback, GeneralMidiSongSoundsOnEveryChannel) {
  if (!fs::exists(kGmBank)) GTEST_SKIP() << kGmBank << " is not installed (csound-soundfont)";
  TempDir dir("e2e-sf");
  // One note per channel, each in its own slot, with a program of another GM family
  // on every melodic channel; channel 10 plays kick, snare and closed hi-hat.
  const int programs[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, -1, 73, 80, 88, 96, 104, 112};
  std::vector<Note> notes;
  for (int c = 0; c < 16; ++c) {
    if (c == 9) {
      for (int key : {36, 38, 42}) notes.push_back({c, -1, key, kSlot * static_cast<double>(notes.size())});
    } else {
      notes.push_back({c, programs[c], 60, kSlot * static_cast<double>(notes.size())});
    }
  }
  // 120 beats a minute at 480 ticks a beat: 960 ticks a second.
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000);
  for (int c = 0; c < 16; ++c) {
    if (programs[c] >= 0) song.program(0, c, programs[c]);
  }
  uint32_t now = 0;
  for (const Note& n : notes) {
    const auto on = static_cast<uint32_t>(std::lround(n.start * 960));
    const auto off = static_cast<uint32_t>(std::lround((n.start + kNoteLength) * 960));
    song.note_on(on - now, n.channel, n.key, 100).note_off(off - on, n.channel, n.key);
    now = off;
  }
  // The song goes on for a while after the last note that is measured.
  song.note_on(1920, 0, 48, 60).note_off(960, 0, 48).end_of_track(960);
  write_bytes(dir / "gm.mid", song.bytes());

  ASSERT_EQ(run_program(dir, {"-Ow", "-o", (dir / "gm.wav").string(), (dir / "gm.mid").string()}), 0);
  const Wave w = read_wave(dir / "gm.wav");
  ASSERT_GT(w.rate, 0);
  ASSERT_GE(w.mono.size(), static_cast<size_t>((notes.back().start + kNoteLength) * w.rate));
  for (const Note& n : notes) {
    SCOPED_TRACE("channel " + std::to_string(n.channel + 1) + " key " + std::to_string(n.key));
    const double during = rms(w, n.start, n.start + kNoteLength);
    const double before = rms(w, n.start - 0.3, n.start);
    EXPECT_GT(during, 0.002) << "the note is silent";
    EXPECT_GT(during, 2.0 * before) << "what sounds is the earlier note's tail";
  }
}

// A looping 1 kHz sine at 44100 Hz, playing at key 84 with the given modulation.
SoundFontSpec modulated_font(const SfZone& modulation) {
  SoundFontSpec font;
  font.samples = {{.name = "sine", .points = sine_points(44100, 44.1), .loop_start = 4410, .loop_end = 44100,
                   .key = 84}};
  SfZone zone = modulation;
  zone.push_back({kGenSampleModes, 1});
  zone.push_back({kGenSampleId, 0});
  font.instruments = {{.name = "modulated", .zones = {zone}}};
  font.presets = {{.name = "Modulated", .zones = {{{kGenInstrument, 0}}}}};
  return font;
}

// Renders a 4-second note at key 84 of the font through the program at 44100 Hz; the
// output from 0.5 s to 3 s (past the attack, well before the note's end).
std::vector<double> render_font(const TempDir& dir, const std::string& name, const SoundFontSpec& font,
                                int32_t& rate) {
  write_bytes(dir / (name + ".sf2"), build_soundfont(font));
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).program(0, 0, 0).note_on(0, 0, 84, 127).note_off(3840, 0, 84).end_of_track(0);
  write_bytes(dir / (name + ".mid"), song.bytes());
  const std::string config = "soundfont " + (dir / (name + ".sf2")).string();
  EXPECT_EQ(run_program(dir, {"-s", "44100", "-x", config, "-Ow", "-o", (dir / (name + ".wav")).string(),
                              (dir / (name + ".mid")).string()}),
            0);
  const Wave w = read_wave(dir / (name + ".wav"));
  rate = w.rate;
  if (w.mono.size() < static_cast<size_t>(3 * w.rate)) return {};
  return {w.mono.begin() + w.rate / 2, w.mono.begin() + 3 * w.rate};
}

std::vector<double> render_modulated(const TempDir& dir, const std::string& name, const SfZone& modulation,
                                     int32_t& rate) {
  return render_font(dir, name, modulated_font(modulation), rate);
}

// Cycles per second of a slowly varying series sampled `per_second` times a second:
// upward crossings of its mean, the series smoothed first.
double modulation_rate(const std::vector<double>& series, double per_second) {
  if (series.size() < 8) return 0;
  std::vector<double> smooth(series.size());
  for (size_t i = 0; i < series.size(); ++i) {
    double sum = 0;
    int n = 0;
    for (size_t j = i >= 2 ? i - 2 : 0; j <= std::min(series.size() - 1, i + 2); ++j, ++n) sum += series[j];
    smooth[i] = sum / n;
  }
  double mean = 0;
  for (double v : smooth) mean += v;
  mean /= static_cast<double>(smooth.size());
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < smooth.size(); ++i) {
    if (smooth[i - 1] < mean && smooth[i] >= mean) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) / (static_cast<double>(last - first) / per_second);
}

TEST(SoundFontPlayback, TremoloAndVibratoRunAtTheirLfoRates) {
  TempDir dir("e2e-sf");
  // 8.176 Hz x 2^(cents / 1200): -851 cents is 5 Hz, -535 cents 6 Hz.
  int32_t rate = 0;
  const std::vector<double> tremolo =
      render_modulated(dir, "tremolo", {{kGenModLfoToVolume, 119}, {kGenFreqModLfo, -851}}, rate);
  ASSERT_FALSE(tremolo.empty());
  // The amplitude, one value per 10 ms.
  const size_t window = static_cast<size_t>(rate / 100);
  std::vector<double> amplitude;
  for (size_t at = 0; at + window <= tremolo.size(); at += window) {
    double peak = 0;
    for (size_t i = at; i < at + window; ++i) peak = std::max(peak, std::abs(tremolo[i]));
    amplitude.push_back(peak);
  }
  EXPECT_NEAR(modulation_rate(amplitude, 100.0), 5.0, 0.5) << "tremolo";

  const std::vector<double> vibrato =
      render_modulated(dir, "vibrato", {{kGenVibLfoToPitch, 100}, {kGenFreqVibLfo, -535}}, rate);
  ASSERT_FALSE(vibrato.empty());
  // The length of every cycle of the tone, from interpolated upward zero crossings.
  std::vector<double> periods;
  double previous = -1;
  for (size_t i = 1; i < vibrato.size(); ++i) {
    if (vibrato[i - 1] < 0 && vibrato[i] >= 0) {
      const double at = static_cast<double>(i - 1) + vibrato[i - 1] / (vibrato[i - 1] - vibrato[i]);
      if (previous >= 0) periods.push_back(at - previous);
      previous = at;
    }
  }
  ASSERT_GT(periods.size(), 1000u) << "a tone of about 1 kHz";
  const double cycles_per_second = static_cast<double>(periods.size()) / (static_cast<double>(vibrato.size()) / rate);
  EXPECT_NEAR(modulation_rate(periods, cycles_per_second), 6.0, 0.6) << "vibrato";
}

// Frequency in Hz from the interpolated upward zero crossings.
double zero_crossing_frequency(const std::vector<double>& x, int32_t rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

double rms_of(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The largest second difference: a click at a loop joint shows as a spike above what
// the tone's own curvature gives.
double largest_second_difference(const std::vector<double>& x) {
  double most = 0;
  for (size_t i = 2; i < x.size(); ++i) most = std::max(most, std::abs(x[i] - 2 * x[i - 1] + x[i - 2]));
  return most;
}

TEST(SoundFontPlayback, CompressedFontSoundsLikeItsSource) {
  TempDir dir("e2e-sf3");
  // The 1 kHz sine loops every 0.9 s: the 2.5 s measured cross the joint twice.
  const SoundFontSpec font = modulated_font({});
  int32_t rate = 0;
  const std::vector<double> plain = render_font(dir, "plain", font, rate);
  const std::vector<double> packed = render_font(dir, "packed", to_sf3(font), rate);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(packed.size(), plain.size());
  const double f_plain = zero_crossing_frequency(plain, rate);
  const double f_packed = zero_crossing_frequency(packed, rate);
  ASSERT_GT(f_plain, 900);
  EXPECT_NEAR(1200 * std::log2(f_packed / f_plain), 0.0, 1.0) << "cents";
  EXPECT_NEAR(20 * std::log10(rms_of(packed) / rms_of(plain)), 0.0, 0.5) << "dB";
  EXPECT_LT(largest_second_difference(packed), 1.2 * largest_second_difference(plain));
}

}  // namespace
}  // namespace melvanor::testing
