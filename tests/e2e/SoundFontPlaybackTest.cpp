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
  std::vector<double> left, right;  // of a stereo file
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
        if (channels == 2) {
          w.left.push_back(static_cast<int16_t>(b[p] | (b[p + 1] << 8)) / 32768.0);
          w.right.push_back(static_cast<int16_t>(b[p + 2] | (b[p + 3] << 8)) / 32768.0);
        }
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

// Renders the song with the font alone through the program at 44100 Hz stereo.
Wave render_song(const TempDir& dir, const std::string& name, const SoundFontSpec& font, const SmfBuilder& song,
                 const std::vector<std::string>& options = {}) {
  write_bytes(dir / (name + ".sf2"), build_soundfont(font));
  write_bytes(dir / (name + ".mid"), song.bytes());
  const std::string config = "soundfont " + (dir / (name + ".sf2")).string();
  std::vector<std::string> args = {"-s", "44100", "-x", config, "-Ow", "-o", (dir / (name + ".wav")).string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((dir / (name + ".mid")).string());
  EXPECT_EQ(run_program(dir, args), 0);
  return read_wave(dir / (name + ".wav"));
}

// Renders a 4-second note at key 84 of the font through the program at 44100 Hz; the
// output from 0.5 s to 3 s (past the attack, well before the note's end).
std::vector<double> render_font(const TempDir& dir, const std::string& name, const SoundFontSpec& font,
                                int32_t& rate) {
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).program(0, 0, 0).note_on(0, 0, 84, 127).note_off(3840, 0, 84).end_of_track(0);
  const Wave w = render_song(dir, name, font, song);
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


// ---- SoundFont drums and modulation as a font means them ----

std::vector<double> slice(const std::vector<double>& x, int32_t rate, double from, double to) {
  const auto a = std::min(x.size(), static_cast<size_t>(from * rate));
  const auto b = std::min(x.size(), static_cast<size_t>(to * rate));
  return {x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b)};
}

// A second of a sine at `hz` (44100 Hz data), its original key `key`.
SfSample sine_sample(const std::string& name, double hz, uint8_t key) {
  return {.name = name, .points = sine_points(44100, 44100.0 / hz), .key = key};
}

// A drum kit (bank 128, preset 0) of one instrument with the zones given.
SoundFontSpec drum_kit(std::vector<SfSample> samples, std::vector<SfZone> zones) {
  SoundFontSpec font;
  font.samples = std::move(samples);
  font.instruments = {{.name = "kit", .zones = std::move(zones)}};
  font.presets = {{.name = "Kit", .preset = 0, .bank = 128, .zones = {{{kGenInstrument, 0}}}}};
  return font;
}

// Drum notes on channel 10, one a second, each held for 0.6 s.
SmfBuilder drum_song(const std::vector<std::pair<int, int>>& keys_and_velocities) {
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).program(0, 9, 0);
  uint32_t gap = 0;
  for (const auto& [key, velocity] : keys_and_velocities) {
    song.note_on(gap, 9, key, velocity).note_off(576, 9, key);
    gap = 960 - 576;
  }
  song.end_of_track(960);
  return song;
}

TEST(SoundFontPlayback, EveryKeyOfADrumZoneSoundsAtItsPitch) {
  TempDir dir("e2e-sf-drums");
  const SoundFontSpec font = drum_kit({sine_sample("kick", 1000, 36)},
                                      {{{kGenKeyRange, sf_range(35, 36)}, {kGenSampleId, 0}}});
  const Wave w = render_song(dir, "keys", font, drum_song({{35, 100}, {36, 100}}));
  ASSERT_GT(w.rate, 0);
  const double f35 = zero_crossing_frequency(slice(w.mono, w.rate, 0.1, 0.5), w.rate);
  const double f36 = zero_crossing_frequency(slice(w.mono, w.rate, 1.1, 1.5), w.rate);
  EXPECT_NEAR(f36, 1000.0, 1.0) << "the zone's root key plays the sample's own pitch";
  EXPECT_NEAR(f35, 1000.0 * std::pow(2.0, -1.0 / 12), 1.0) << "a key below it, a semitone lower";
}

TEST(SoundFontPlayback, BothHalvesOfAStereoDrumPlayWithTheirOwnPanAndPitch) {
  TempDir dir("e2e-sf-drums");
  const SoundFontSpec font = drum_kit(
      {sine_sample("left", 1000, 38), sine_sample("right", 1500, 38)},
      {{{kGenKeyRange, sf_range(38, 38)}, {kGenPan, -500}, {kGenSampleId, 0}},
       {{kGenKeyRange, sf_range(38, 38)}, {kGenPan, 500}, {kGenSampleId, 1}}});
  const Wave w = render_song(dir, "stereo", font, drum_song({{38, 100}}));
  ASSERT_FALSE(w.left.empty());
  const std::vector<double> left = slice(w.left, w.rate, 0.1, 0.5);
  const std::vector<double> right = slice(w.right, w.rate, 0.1, 0.5);
  EXPECT_NEAR(zero_crossing_frequency(left, w.rate), 1000.0, 1.0);
  EXPECT_NEAR(zero_crossing_frequency(right, w.rate), 1500.0, 1.5);
  ASSERT_GT(rms_of(left), 0.01);
  EXPECT_NEAR(20 * std::log10(rms_of(right) / rms_of(left)), 0.0, 0.5) << "dB, right against left";
}

TEST(SoundFontPlayback, TheVelocityLayerOfTheHitPlays) {
  TempDir dir("e2e-sf-drums");
  const SoundFontSpec font = drum_kit(
      {sine_sample("soft", 500, 40), sine_sample("loud", 1000, 40)},
      {{{kGenKeyRange, sf_range(40, 40)}, {kGenVelRange, sf_range(0, 63)}, {kGenSampleId, 0}},
       {{kGenKeyRange, sf_range(40, 40)}, {kGenVelRange, sf_range(64, 127)}, {kGenSampleId, 1}}});
  const Wave w = render_song(dir, "layers", font, drum_song({{40, 100}, {40, 40}}));
  EXPECT_NEAR(zero_crossing_frequency(slice(w.mono, w.rate, 0.1, 0.5), w.rate), 1000.0, 1.0) << "velocity 100";
  EXPECT_NEAR(zero_crossing_frequency(slice(w.mono, w.rate, 1.1, 1.5), w.rate), 500.0, 0.5) << "velocity 40";
}

// The depth of a modulation: the spread between the largest and the smallest of a
// series, against its mean.
double relative_spread(const std::vector<double>& series) {
  if (series.empty()) return 0;
  const auto [low, high] = std::minmax_element(series.begin(), series.end());
  double mean = 0;
  for (double v : series) mean += v;
  mean /= static_cast<double>(series.size());
  return (*high - *low) / mean;
}

// Peak amplitude per 10 ms and the length of every tone cycle, of a modulated render.
std::vector<double> amplitudes(const std::vector<double>& x, int32_t rate) {
  const auto window = static_cast<size_t>(rate / 100);
  std::vector<double> out;
  for (size_t at = 0; at + window <= x.size(); at += window) {
    double peak = 0;
    for (size_t i = at; i < at + window; ++i) peak = std::max(peak, std::abs(x[i]));
    out.push_back(peak);
  }
  return out;
}
std::vector<double> cycle_lengths(const std::vector<double>& x) {
  std::vector<double> out;
  double previous = -1;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (previous >= 0) out.push_back(at - previous);
      previous = at;
    }
  }
  return out;
}

TEST(SoundFontPlayback, NegativeLfoDepthsModulateAsDeepAsPositiveOnes) {
  TempDir dir("e2e-sf");
  int32_t rate = 0;
  // Each render on its own line: `rate` is set by the render.
  const std::vector<double> tremolo_up = render_modulated(dir, "t1", {{kGenModLfoToVolume, 60}, {kGenFreqModLfo, -851}}, rate);
  const std::vector<double> tremolo_down =
      render_modulated(dir, "t2", {{kGenModLfoToVolume, -60}, {kGenFreqModLfo, -851}}, rate);
  ASSERT_GT(rate, 0);
  const double up = relative_spread(amplitudes(tremolo_up, rate));
  ASSERT_GT(up, 0.1);
  EXPECT_NEAR(relative_spread(amplitudes(tremolo_down, rate)) / up, 1.0, 0.1) << "tremolo";

  const std::vector<double> vibrato_up = render_modulated(dir, "v1", {{kGenVibLfoToPitch, 50}, {kGenFreqVibLfo, -535}}, rate);
  const std::vector<double> vibrato_down =
      render_modulated(dir, "v2", {{kGenVibLfoToPitch, -50}, {kGenFreqVibLfo, -535}}, rate);
  const double deep = relative_spread(cycle_lengths(vibrato_up));
  ASSERT_GT(deep, 0.01);
  EXPECT_NEAR(relative_spread(cycle_lengths(vibrato_down)) / deep, 1.0, 0.15) << "vibrato";
}

TEST(SoundFontPlayback, AnInstantModulationEnvelopeTransposesByItsPitchAmount) {
  TempDir dir("e2e-sf");
  int32_t rate = 0;
  const std::vector<double> plain = render_modulated(dir, "plain", {}, rate);
  const std::vector<double> low = render_modulated(dir, "low", {{kGenModEnvToPitch, -600}}, rate);
  // An envelope with an attack of a second is no fixed transposition: left out.
  const std::vector<double> slow = render_modulated(dir, "slow", {{kGenModEnvToPitch, -600}, {kGenAttackModEnv, 0}}, rate);
  const double f = zero_crossing_frequency(plain, rate);
  ASSERT_GT(f, 900);
  EXPECT_NEAR(1200 * std::log2(zero_crossing_frequency(low, rate) / f), -600.0, 2.0) << "cents";
  EXPECT_NEAR(1200 * std::log2(zero_crossing_frequency(slow, rate) / f), 0.0, 2.0) << "cents";
}

TEST(SoundFontPlayback, LoopsJoinWithoutAStepOnThePlainPath) {
  // A sine looped over whole periods, so the loop itself is seamless; the point after
  // the loop end differs from the loop start (a step), which interpolation must not
  // read. Rendered without the resample cache, a semitone above the root.
  TempDir dir("e2e-sf-loop");
  auto font_with_end_point = [](int16_t after_end) {
    std::vector<int16_t> points = sine_points(4000, 100.0);
    points[3000] = after_end;
    SoundFontSpec font;
    font.samples = {{.name = "sine", .points = points, .loop_start = 1000, .loop_end = 3000, .key = 69}};
    font.instruments = {{.name = "looped", .zones = {{{kGenSampleModes, 1}, {kGenSampleId, 0}}}}};
    font.presets = {{.name = "Looped", .zones = {{{kGenInstrument, 0}}}}};
    return font;
  };
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).program(0, 0, 0).note_on(0, 0, 70, 127).note_off(1920, 0, 70).end_of_track(0);
  const Wave smooth = render_song(dir, "smooth", font_with_end_point(0), song, {"-S", "0"});  // sine_points[1000] is 0
  const Wave step = render_song(dir, "step", font_with_end_point(-16000), song, {"-S", "0"});
  ASSERT_EQ(step.mono.size(), smooth.mono.size());
  const std::vector<double> a = slice(smooth.mono, smooth.rate, 0.2, 1.8);
  const std::vector<double> b = slice(step.mono, step.rate, 0.2, 1.8);
  ASSERT_GT(rms_of(a), 0.05);
  EXPECT_LT(largest_second_difference(b), 1.2 * largest_second_difference(a));
}

TEST(SoundFontPlayback, DefaultFontDrumsSoundInBothChannels) {
  if (!fs::exists(kGmBank)) GTEST_SKIP() << kGmBank << " is not installed (csound-soundfont)";
  TempDir dir("e2e-sf");
  SmfBuilder song = drum_song({{36, 110}, {38, 110}, {42, 110}, {46, 110}, {49, 110}, {51, 110}});
  write_bytes(dir / "drums.mid", song.bytes());
  ASSERT_EQ(run_program(dir, {"-s", "44100", "-Ow", "-o", (dir / "drums.wav").string(), (dir / "drums.mid").string()}),
            0);
  const Wave w = read_wave(dir / "drums.wav");
  ASSERT_FALSE(w.left.empty());
  for (int hit = 0; hit < 6; ++hit) {
    SCOPED_TRACE("hit " + std::to_string(hit));
    const double l = rms_of(slice(w.left, w.rate, hit, hit + 0.6));
    const double r = rms_of(slice(w.right, w.rate, hit, hit + 0.6));
    ASSERT_GT(std::max(l, r), 0.002) << "silent";
    EXPECT_GT(std::min(l, r), 0.25 * std::max(l, r)) << "left " << l << ", right " << r;
  }
}

}  // namespace
}  // namespace melvanor::testing
