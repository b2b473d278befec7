// The real program with the effects and the resample cache: -r leaves a tail after the
// last note in stereo and mono, -b delays one side by 25 ms, a cached song sounds like
// the same song interpolated, and the cache reports only when it ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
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

struct Stereo {
  int32_t channels = 0;
  std::vector<int32_t> samples;  // interleaved, 16-bit
  double rms(int32_t side, double from, double to) const {
    const auto a = static_cast<size_t>(from * kRate), b = std::min(frames(), static_cast<size_t>(to * kRate));
    double sum = 0;
    for (size_t k = a; k < b; ++k) sum += std::pow(samples[k * channels + side], 2);
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
  }
  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
  // The first frame whose value on that side reaches `level`, -1 when none.
  int64_t onset(int32_t side, int32_t level) const {
    for (size_t k = 0; k < frames(); ++k) {
      if (std::abs(samples[k * channels + side]) >= level) return static_cast<int64_t>(k);
    }
    return -1;
  }
};

class EffectsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program 0: a tenth of a second of a 441 Hz sine, unlooped, fading out at its end
    // (so that where interpolation and a cached copy end by a sample does not matter).
    // Program 1: a click of one full-scale point. Program 2: a looping tone with vibrato.
    PatchSample burst;
    for (int i = 0; i < 4410; ++i) {
      const double fade = std::clamp((4400 - i) / 200.0, 0.0, 1.0);
      burst.points.push_back(static_cast<int32_t>(12000 * fade * std::sin(2 * M_PI * i / 100)));
    }
    burst.root_freq = 441000;
    PatchSample click;
    click.points.assign(200, 0);
    click.points[0] = 30000;
    PatchSample vibrato = burst;
    vibrato.modes = 0x01 | 0x04;
    vibrato.loop_end = 2 * 4400;
    vibrato.vibrato_rate = 40;
    vibrato.vibrato_depth = 30;
    write("burst.pat", burst);
    write("click.pat", click);
    write("vibrato.pat", vibrato);
    // The SoundFonts of the default configuration would play before the patches.
    dir_.write("patches.cfg", soundfonts_removed(fs::path(MELVANOR_BUILD_DIR) / "melvanor.cfg") + "dir " +
                                  dir_.path().string() +
                                  "\nbank 0\n0 burst.pat\n1 click.pat\n2 vibrato.pat\n");
  }

  void write(const std::string& name, const PatchSample& sample) {
    ASSERT_TRUE(write_file(dir_.file(name), build_patch(PatchSpec{{sample}})));
  }
  // Notes of a tenth of a second (key, start in seconds) on channel 0 with the program.
  void song(int program, std::vector<std::pair<int, double>> notes) {
    SmfBuilder smf(0, 480);  // 120 bpm: 960 ticks a second
    smf.track().tempo(0, 500000).program(0, 0, program);
    uint32_t now = 0;
    for (const auto& [key, start] : notes) {
      const auto on = static_cast<uint32_t>(start * 960);
      smf.note_on(on - now, 0, key, 100).note_off(96, 0, key);
      now = on + 96;
    }
    ASSERT_TRUE(smf.write(dir_.file("song.mid")));
  }
  // Runs the program on song.mid into out.wav; its exit status. The output (both
  // streams) is kept in log_.
  int run(std::vector<std::string> args) {
    std::vector<std::string> words = {"-c", "patches.cfg", "-s", "44100", "-o", "out.wav"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("song.mid");
    ProgramRun run(MELVANOR_BINARY, words);
    run.home = dir_.path();
    run.directory = dir_.path();
    run.error_to_output = true;
    const ProgramResult r = run_program(run);
    log_ = r.out;
    return r.exit_code;
  }
  Stereo wave() const {
    const WaveFile w = WaveFile::read(dir_ / "out.wav");
    return {w.channels, w.samples()};
  }

  TempDir dir_{"effects"};
  std::string log_;
};

TEST_F(EffectsEndToEnd, ReverbModeLeavesATailAfterTheLastNote) {
  song(0, {{69, 0.0}});  // the burst plays 0.1 s at its own pitch
  for (const char* output : {"-Ow", "-OwM"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(run({output}), 0) << log_;
    const Stereo dry = wave();
    ASSERT_EQ(run({output, "-r"}), 0) << log_;
    const Stereo wet = wave();
    const double note = dry.rms(0, 0.02, 0.09);
    ASSERT_GT(note, 1000);
    EXPECT_LT(dry.rms(0, 0.12, 0.3), 1.0) << "without -r the sound ends with the sample";
    EXPECT_GT(wet.rms(0, 0.12, 0.3), note * 0.01) << "reverb mode rings on";
  }
}

TEST_F(EffectsEndToEnd, PresenceDelaysOneSideByTwentyFiveMilliseconds) {
  song(1, {{60, 0.5}});
  struct Case {
    const char* mode;
    int32_t delayed, direct;
  };
  for (const Case c : {Case{"-br", 0, 1}, Case{"-bl", 1, 0}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(run({"-Ow", c.mode}), 0) << log_;
    const Stereo w = wave();
    ASSERT_EQ(w.channels, 2);
    const int64_t direct = w.onset(c.direct, 1000);
    ASSERT_GE(direct, 0);  // the song starts at its first note
    EXPECT_EQ(w.onset(c.delayed, 1000), direct + 1102);
  }
}

// Notes at three pitches of an unlooped sample: the cached copies play exactly what
// interpolation would (within one step of the 16-bit output).
TEST_F(EffectsEndToEnd, CachedSongSoundsLikeTheInterpolatedOne) {
  song(0, {{64, 0.0}, {71, 0.2}, {57, 0.4}});
  ASSERT_EQ(run({"-Ow", "-S", "0"}), 0) << log_;
  const Stereo plain = wave();
  ASSERT_EQ(run({"-Ow", "-idvv"}), 0) << log_;
  EXPECT_NE(log_.find("Resample cache: Key 3/3(100.0%)"), std::string::npos) << log_;
  const Stereo cached = wave();
  ASSERT_EQ(plain.samples.size(), cached.samples.size());
  ASSERT_GT(plain.rms(0, 0.0, 0.6), 1000);
  int32_t worst = 0;
  for (size_t i = 0; i < plain.samples.size(); ++i) worst = std::max(worst, std::abs(plain.samples[i] - cached.samples[i]));
  EXPECT_LE(worst, 1);
}

TEST_F(EffectsEndToEnd, CacheReportsOnlyWhenItRan) {
  struct Case {
    int program;
    std::vector<std::string> args;
    const char* report;  // nullptr: no cache line at all
  };
  const Case cases[] = {
      {0, {"-S", "0"}, nullptr},
      {2, {}, "No pre-resampling cache hit"},
      {0, {}, "Resample cache: Key 1/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report ? c.report : "-S 0");
    song(c.program, {{60, 0.0}});
    std::vector<std::string> args = {"-Ow", "-idvvv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args), 0) << log_;
    if (c.report == nullptr) {
      EXPECT_EQ(log_.find("Resample cache"), std::string::npos) << log_;
      EXPECT_EQ(log_.find("pre-resampling cache"), std::string::npos) << log_;
    } else {
      EXPECT_NE(log_.find(c.report), std::string::npos) << log_;
    }
  }
}

}  // namespace
}  // namespace melvanor::testing
