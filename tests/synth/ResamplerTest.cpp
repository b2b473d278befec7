// The resampler's paths and loop modes against a per-sample model, the fast paths
// against the plain one, and hostile positions and increments.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Resampler.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using instruments::Sample;
using synth::Voice;

class ResamplerTest : public EngineTest {
 protected:
  Voice voice_on(const Sample& s, int64_t position, int32_t increment) {
    Voice v;
    v.state = synth::VoicePlaying;
    v.sample = &s;
    v.position = static_cast<int32_t>(position);
    v.increment = increment;
    return v;
  }
  // Resamples in chunks of the given sizes (cycled) until `total` samples are made or
  // the voice ends.
  static std::vector<int16_t> run(Voice& v, int32_t total, std::initializer_list<int32_t> chunks) {
    std::vector<int16_t> out;
    for (size_t k = 0; static_cast<int32_t>(out.size()) < total && v.state != synth::VoiceFree; ++k) {
      int32_t n = std::min<int32_t>(chunks.begin()[k % chunks.size()], total - static_cast<int32_t>(out.size()));
      const int16_t* p = synth::voice_resample(v, n);
      out.insert(out.end(), p, p + n);
    }
    return out;
  }
};

// The per-sample meaning of the loop modes: every position up to and including a loop
// end is played; going past an end wraps (forward) or reflects (ping-pong). A forward
// loop reads the points at and past its end where the loop repeats them, so it joins
// its start without a step.
std::vector<int16_t> model(const Sample& s, int64_t pos, int32_t inc, int32_t total, bool pingpong) {
  std::vector<int16_t> out;
  const int64_t start = s.loopStart;
  const int64_t end = s.loopEnd;
  auto point = [&](int64_t k) -> int32_t {
    if (!pingpong && (k << 12) >= end) return s.data[((k << 12) - (end - start)) >> 12];
    return s.data[k];
  };
  while (static_cast<int32_t>(out.size()) < total) {
    const int64_t i = pos >> 12;
    const int32_t f = static_cast<int32_t>(pos & 0xFFF);
    out.push_back(static_cast<int16_t>(point(i) + (((point(i + 1) - point(i)) * f) >> 12)));
    pos += inc;
    if (!pingpong) {
      if (pos > end) pos -= end - start;
    } else if (inc > 0 && pos > end) {
      pos = 2 * end - pos;
      inc = -inc;
    } else if (inc < 0 && pos < start) {
      pos = 2 * start - pos;
      inc = -inc;
    }
  }
  return out;
}

TEST_F(ResamplerTest, LoopsWrapAndReflectAtTheirEnds) {
  Sample s = make_sample(ramp(3000), 261626);
  set_loop(s, 1000, 2000);

  // Forward, from 1999 at increment 4096: 1999, then the loop end, which is the loop
  // start (1000), then 1001.
  Voice v = voice_on(s, 1999 << 12, 4096);
  const std::vector<int16_t> first = run(v, 3, {3});
  EXPECT_EQ(first, (std::vector<int16_t>{1999, 1000, 1001}));

  struct Case {
    const char* name;
    bool pingpong;
    int64_t start;
    int32_t inc;
  };
  const Case cases[] = {
      {"forward, fractional", false, 900 << 12, 5003},
      {"forward, fast", false, 10 << 12, 4096 * 7 + 123},
      {"ping-pong from before the loop", true, 500 << 12, 4999},
      {"ping-pong, fast", true, 1500 << 12, 4096 * 11 + 77},
      {"ping-pong, slow", true, 1990 << 12, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample t = s;
    if (c.pingpong) t.modes |= instruments::MODE_PINGPONG;
    Voice w = voice_on(t, c.start, c.inc);
    const std::vector<int16_t> got = run(w, 20000, {4096, 1, 777, 13});
    EXPECT_EQ(got, model(t, c.start, c.inc, 20000, c.pingpong));
  }

  // Ping-pong: the increment turns negative at loopEnd and positive again at loopStart.
  Sample p = s;
  p.modes |= instruments::MODE_PINGPONG;
  Voice w = voice_on(p, 1990 << 12, 4096);
  run(w, 20, {20});
  EXPECT_LT(w.increment, 0);
  run(w, 1000, {1000});
  EXPECT_GT(w.increment, 0);
}

TEST_F(ResamplerTest, FastPathsAgreeWithThePlainPath) {
  // Data already at the output rate, at the note's root: the increment is exactly 4096.
  // The loop end holds the loop start's sample, as resampled cache entries do.
  std::vector<int16_t> data = sine_wave(5000, 37, 20000);
  data[4000] = data[1000];
  Sample looped = make_sample(data, 261626);
  set_loop(looped, 1000, 4000);
  Sample plain = make_sample(data, 261626);
  Sample prepared = make_sample(data, 261626, 0);  // pre-resampled: sampleRate 0
  auto* fake_entry = reinterpret_cast<synth::CacheEntry*>(&data);

  for (const Sample* s : {&looped, &plain}) {
    Voice copy = voice_on(*s, 0, 4096);
    copy.cacheEntry = fake_entry;
    Voice interpolated = voice_on(*s, 0, 4096);
    const std::vector<int16_t> a = run(copy, 12000, {4096, 333, 1});
    const std::vector<int16_t> b = run(interpolated, 12000, {4096, 333, 1});
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy.state, interpolated.state);
  }
  Voice direct = voice_on(prepared, 0, 0);
  const std::vector<int16_t> c = run(direct, 12000, {4096});
  EXPECT_EQ(c, std::vector<int16_t>(data.begin(), data.end()));
  EXPECT_EQ(direct.state, synth::VoiceFree);

  // The vibrato path at depth 0 cuts its spans at every step but plays the same.
  Sample vib = looped;
  vib.vibratoControlRatio = 7;
  Voice stepped = voice_on(vib, 0, 5000);
  stepped.vibratoControlRatio = 7;
  stepped.frequency = 261626 * 5000 / 4096 + 1;
  Voice steady = voice_on(looped, 0, 5000);
  const std::vector<int16_t> d = run(stepped, 9000, {4096, 100});
  const std::vector<int16_t> e = run(steady, 9000, {4096, 100});
  ASSERT_EQ(d.size(), e.size());
  EXPECT_EQ(d, e);
}

TEST_F(ResamplerTest, LoopingSampleWithoutEnvelopePlaysOutAfterRelease) {
  // A ramp at the root of note 60: the output divided by the first value's amplitude
  // is the sample position.
  Sample s = make_sample(ramp(3000), 261626);
  set_loop(s, 1000, 2000);
  install(false, 0, 0, {s});
  play({ev(0, ME_NOTEON, 0, 60, 100), ev(5000, ME_NOTEOFF, 0, 60)});
  const std::vector<double> left = channel_of(finish(10000), 0);
  const double gain = left[1];
  ASSERT_GT(gain, 0);
  double held_max = 0;
  for (size_t i = 0; i < 5000; ++i) held_max = std::max(held_max, left[i] / gain);
  EXPECT_LE(held_max, 2000);
  double released_max = 0;
  size_t last = 0;
  for (size_t i = 5000; i < left.size(); ++i) {
    released_max = std::max(released_max, left[i] / gain);
    if (left[i] != 0) last = i;
  }
  EXPECT_GE(released_max, 2990);
  EXPECT_LT(last, 5000u + 2000u);  // then the data end and the voice is free
}

TEST_F(ResamplerTest, HostilePositionsAndIncrementsStayInBounds) {
  struct Case {
    const char* name;
    int32_t length;  // sample points
    int32_t loop_start, loop_end;
    bool loop, pingpong;
    int64_t position;
    int32_t increment;
  };
  constexpr int32_t kLong = (1 << 19) - 1;
  const Case cases[] = {
      {"ping-pong loop shorter than the increment", 300, 100, 110, true, true, 105 << 12, 100 * 4096 + 5},
      {"ping-pong, increment many loops long", 300, 100, 101, true, true, 100 << 12, INT32_MAX},
      {"empty loop is no loop", 300, 200, 200, true, false, 0, 4096},
      {"reversed loop is no loop", 300, 200, 100, true, true, 0, 4096},
      {"forward loop at the end of a long sample", kLong, kLong - 1000, kLong - 1, true, false,
       static_cast<int64_t>(kLong - 2) << 12, INT32_MAX},
      {"no loop near the end of a long sample", kLong, 0, 0, false, false,
       static_cast<int64_t>(kLong - 3) << 12, INT32_MAX},
      {"position exactly at the data end", 300, 0, 0, false, false, 300 << 12, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = make_sample(ramp(c.length), 261626);
    s.loopStart = c.loop_start << 12;
    s.loopEnd = c.loop_end << 12;
    if (c.loop) s.modes |= instruments::MODE_LOOP;
    if (c.pingpong) s.modes |= instruments::MODE_PINGPONG;
    Voice v = voice_on(s, c.position, c.increment);
    const std::vector<int16_t> out = run(v, 20000, {4096, 3});
    const bool looping = c.loop && c.loop_end > c.loop_start;
    if (looping) {
      EXPECT_EQ(out.size(), 20000u);
      if (c.length <= 32767) {
        // Started inside the loop: every sample lies inside it.
        for (int16_t x : out) {
          ASSERT_GE(x, c.loop_start);
          ASSERT_LE(x, c.loop_end);
        }
      }
      EXPECT_GE(v.position, s.loopStart);
      EXPECT_LE(v.position, s.loopEnd);
    } else {
      EXPECT_EQ(v.state, synth::VoiceFree);
      EXPECT_LE(out.size(), static_cast<size_t>(c.length));
    }
  }
}

}  // namespace
}  // namespace melvanor::testing
