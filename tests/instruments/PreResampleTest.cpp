// Pre-resampling of fixed-note samples at load: the conversion itself against plain
// interpolation, the samples it must leave alone, and the patch loader's call.
#include "instruments/PreResample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "common/Memory.h"
#include "instruments/InstrumentTestSupport.h"
#include "instruments/PatchLoader.h"

namespace melvanor::instruments {
namespace {

// A Sample over its own guarded copy of `points` (plus the zero sample), as loaders
// make them.
Sample owned_sample(const std::vector<int16_t>& points, int32_t rate, int32_t root_note, int32_t fixed_note) {
  Sample s;
  const size_t n = points.size();
  s.data = static_cast<int16_t*>(common::guarded_alloc((n + 1) * sizeof(int16_t)));
  std::copy(points.begin(), points.end(), s.data);
  s.data[n] = 0;
  s.ownsData = 1;
  s.dataLength = static_cast<int32_t>(n) << kFractionBits;
  s.sampleRate = rate;
  s.rootFreq = note_frequency[root_note];
  s.fixedNote = static_cast<int8_t>(fixed_note);
  s.modes = MODE_16BIT;
  return s;
}

struct OwnedSample {
  Sample s;
  ~OwnedSample() {
    if (s.ownsData) common::guarded_free(s.data);
  }
};

std::vector<int16_t> sine(int32_t n, double period) {
  std::vector<int16_t> x(n);
  for (int32_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * i / period)));
  return x;
}

// Rising zero crossings per output sample.
double cycles_per_sample(const int16_t* x, int32_t n) {
  double first = -1, last = -1;
  int32_t crossings = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + static_cast<double>(-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first);
}

class PreResampleTest : public ::testing::Test {
 protected:
  testing::ScopedSettings settings_;
  testing::ScopedOutputRate rate_{44100};
  testing::ScopedCapture capture_;
};

// At a ratio of 1 every position is whole: the data come back unchanged up to the
// last two points, which become the last value and its half; the zero point follows.
TEST_F(PreResampleTest, UnitRatioKeepsTheDataAndEndsInHalves) {
  capture_->verbosity = 3;
  OwnedSample o{owned_sample({100, 200, 300, 400, 500, 600, 701}, 44100, 60, 60)};
  ASSERT_TRUE(pre_resample(o.s));
  EXPECT_EQ(o.s.sampleRate, 0);
  EXPECT_EQ(o.s.dataLength, 7 << kFractionBits);
  EXPECT_EQ(std::vector<int16_t>(o.s.data, o.s.data + 8), (std::vector<int16_t>{100, 200, 300, 400, 500, 600, 300, 0}));
  EXPECT_TRUE(capture_->saw(" * pre-resampling for note 60 (C5)"));
}

// Against plain linear interpolation at the sample's increment: the same length and
// the same pitch, and values close to it.
TEST_F(PreResampleTest, MatchesInterpolationInPitchAndLength) {
  struct Case {
    int32_t rate, root_note, fixed_note, output_rate;
  };
  for (const Case c : {Case{44100, 60, 72, 44100}, Case{22050, 60, 60, 44100}, Case{32000, 57, 64, 48000},
                       Case{44100, 69, 50, 22050}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, root " << c.root_note << ", note " << c.fixed_note);
    rate_.set(c.output_rate);
    const std::vector<int16_t> points = sine(6000, 50.3);
    OwnedSample o{owned_sample(points, c.rate, c.root_note, c.fixed_note)};
    const int32_t old_length = o.s.dataLength;
    ASSERT_TRUE(pre_resample(o.s));

    const double a = static_cast<double>(c.rate) * note_frequency[c.fixed_note] /
                     (static_cast<double>(note_frequency[c.root_note]) * c.output_rate);
    const auto inc = static_cast<int64_t>(a * 4096 + 0.5);
    std::vector<int16_t> ref;
    for (int64_t pos = 0; pos < old_length; pos += inc) {
      const int64_t i = pos >> 12;
      const int32_t f = static_cast<int32_t>(pos & 0xFFF);
      ref.push_back(static_cast<int16_t>(points[i] + (((i + 1 < 6000 ? points[i + 1] : 0) - points[i]) * f >> 12)));
    }
    const int32_t count = o.s.dataLength >> kFractionBits;
    EXPECT_NEAR(count, static_cast<double>(ref.size()), 2.0);
    const double pitch = cycles_per_sample(o.s.data, count);
    EXPECT_NEAR(pitch / cycles_per_sample(ref.data(), static_cast<int32_t>(ref.size())), 1.0, 0.002);
    // The step spreads the length over count - 1 intervals, so positions drift apart
    // slowly; over the first tenth the two agree closely.
    double worst = 0;
    for (int32_t k = 0; k < count / 10; ++k) worst = std::max(worst, std::abs(static_cast<double>(o.s.data[k]) - ref[k]));
    EXPECT_LT(worst, 12000 * 0.05);
    EXPECT_EQ(o.s.data[count], 0) << "the zero point after the data";
  }
}

TEST_F(PreResampleTest, SamplesItCannotConvertPlayAsTheyAre) {
  struct Case {
    const char* what;
    Sample (*make)();
  };
  const Case cases[] = {
      {"no fixed note", [] { return owned_sample(sine(100, 10), 44100, 60, 0); }},
      {"a loop", [] {
         Sample s = owned_sample(sine(100, 10), 44100, 60, 60);
         s.modes |= MODE_LOOP;
         s.loopEnd = 50 << 12;
         return s;
       }},
      {"fewer than two output points (count - 1 divides)",
       [] { return owned_sample({1000, 2000}, 44100, 60, 84); }},
      {"a result beyond 2^19 - 1 points", [] { return owned_sample(sine(4000, 10), 44100, 127, 1); }},
      // 97 semitones down: 271 times the 100 points, far below 2^19 but beyond 256 times.
      {"more than 256 times longer than the data", [] { return owned_sample(sine(100, 10), 44100, 127, 30); }},
      {"root frequency 0", [] {
         Sample s = owned_sample(sine(100, 10), 44100, 60, 60);
         s.rootFreq = 0;
         return s;
       }},
      {"already at the output rate", [] {
         Sample s = owned_sample(sine(100, 10), 44100, 60, 60);
         s.sampleRate = 0;
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedSample o{c.make()};
    const Sample before = o.s;
    EXPECT_FALSE(pre_resample(o.s));
    EXPECT_EQ(o.s.data, before.data);
    EXPECT_EQ(o.s.dataLength, before.dataLength);
    EXPECT_EQ(o.s.sampleRate, before.sampleRate);
  }
}

TEST_F(PreResampleTest, PatchLoaderConvertsFixedNoteSamplesWithoutLoop) {
  testing::ScratchDirectory dir;
  testing::PatchSample drum;
  drum.points.resize(2000);
  for (int32_t i = 0; i < 2000; ++i) drum.points[i] = (i % 40) * 500 - 10000;
  testing::PatchSample looped = drum;
  looped.modes = MODE_16BIT | MODE_LOOP;
  looped.loop_start = 200;
  looped.loop_end = 3000;
  const std::string path = dir.write("kit.pat", testing::PatchSpec{{drum, looped}});
  Instrument* kit = load_patch_file(path.c_str(), -1, -1, 72, -1, -1, -1, nullptr);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->samples[0].sampleRate, 0) << "the drum is converted";
  EXPECT_NEAR(kit->samples[0].dataLength >> kFractionBits, 1000, 1) << "an octave up from middle C: half as long";
  EXPECT_EQ(kit->samples[1].sampleRate, 44100) << "a looping sample interpolates";
  clear_patch_cache();
}

}  // namespace
}  // namespace melvanor::instruments
