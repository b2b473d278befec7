// Amplitudes, panning, envelope, tremolo and the mix itself, read from the output of
// a constant (DC) sample: each output value is the sample value times the mix amplitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Kernels.h"
#include "synth/Mixer.h"
#include "synth/Render.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using instruments::Sample;

constexpr int16_t kDc = 10000;

class MixerTest : public EngineTest {
 protected:
  // A looping constant sample; the data go one sample past the loop end so that every
  // interpolated value is kDc.
  Sample dc(int16_t value = kDc) {
    Sample s = make_sample(constant(1100, value), 441000);
    set_loop(s, 0, 1000);
    return s;
  }
  static void set_envelope(Sample& s, std::initializer_list<int32_t> rates, std::initializer_list<int32_t> levels) {
    std::copy(rates.begin(), rates.end(), s.envelopeRate);
    std::copy(levels.begin(), levels.end(), s.envelopeLevel);
    s.modes |= instruments::MODE_ENVELOPE;
  }
  const int32_t* mixed() const { return synth::mix_buffer(); }
};

enum class Side { Left, Centre, Both, Right };

TEST_F(MixerTest, PanningChoosesTheMixMode) {
  struct Case {
    int32_t pan;
    Side side;
  };
  const Case cases[] = {{0, Side::Left},    {4, Side::Left},   {5, Side::Both},    {32, Side::Both},
                        {60, Side::Both},   {61, Side::Centre}, {64, Side::Centre}, {67, Side::Centre},
                        {96, Side::Both},   {123, Side::Both}, {124, Side::Right}, {127, Side::Right}};
  int32_t centre_value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    TearDown();
    SetUp();
    install(false, 0, 0, {dc()});
    play({ev(0, ME_PAN, 0, static_cast<uint8_t>(c.pan)), ev(0, ME_NOTEON, 0, 69, 127)});
    synth::render_samples(100);
    const int32_t left = mixed()[100];
    const int32_t right = mixed()[101];
    switch (c.side) {
      case Side::Left:
        EXPECT_GT(left, 0);
        EXPECT_EQ(right, 0);
        break;
      case Side::Right:
        EXPECT_EQ(left, 0);
        EXPECT_GT(right, 0);
        break;
      case Side::Centre:
        EXPECT_GT(left, 0);
        EXPECT_EQ(left, right);
        centre_value = left;
        break;
      case Side::Both:
        EXPECT_NEAR(static_cast<double>(left) / right, (127.0 - c.pan) / c.pan, 0.01 * (127.0 - c.pan) / c.pan);
        break;
    }
  }

  // A mono output mixes every voice once, at the centre amplitude.
  TearDown();
  common::set_current_output(&mono_out_);
  synth::reset_engine(false);
  install(false, 0, 0, {dc()});
  play({ev(0, ME_PAN, 0, 0), ev(0, ME_NOTEON, 0, 69, 127)});
  synth::render_samples(100);
  EXPECT_EQ(mixed()[50], centre_value);
  EXPECT_EQ(mixed()[99], centre_value);
  EXPECT_EQ(mixed()[100], 0);  // nothing beyond the 100 mono values
}

TEST_F(MixerTest, EnvelopeUpdatesEveryControlPeriodAcrossTheBlock) {
  // A rising attack (ten control periods to the top) makes every update visible.
  Sample s = dc();
  const int32_t top = 255 << 22;
  set_envelope(s, {top / 10, top, top, 1000, 1000, 1000}, {top, top, top, 0, 0, 0});
  install(false, 0, 0, {s});
  ASSERT_EQ(synth::engine().controlRatio, 44);
  play({ev(0, ME_NOTEON, 0, 69, 127)});
  synth::render_samples(100);
  const int32_t* m = mixed();
  for (int32_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    if (i == 0 || i == 44 || i == 88) {
      if (i > 0) {
        EXPECT_GT(m[2 * i], m[2 * i - 2]);  // an update here
      }
    } else {
      EXPECT_EQ(m[2 * i], m[2 * i - 2]);  // constant between updates
    }
  }
  EXPECT_EQ(synth::engine().voices[0].controlCounter, 32);
}

TEST_F(MixerTest, TremoloSwingsTheAmplitudeOnItsCycle) {
  // Phase step 328 per control period: 32768 / 328 * 44 = 4396 samples a cycle; depth
  // 128 lowers the amplitude to 0.75 at the trough.
  Sample s = dc();
  s.tremoloPhaseStep = 328;
  s.tremoloDepth = 128;
  install(false, 0, 0, {s});
  play({ev(0, ME_NOTEON, 0, 69, 127)});
  const std::vector<double> left = channel_of(finish(3 * 4396), 0);
  auto trough = [&](size_t from, size_t to) { return std::min_element(left.begin() + from, left.begin() + to); };
  const auto first = trough(0, 4396);
  const auto second = trough(4396, 2 * 4396);
  EXPECT_NEAR(second - first, 4396, 100);
  const double peak = *std::max_element(left.begin(), left.begin() + 2 * 4396);
  EXPECT_NEAR(*first / peak, 0.75, 0.005);
}

TEST_F(MixerTest, ReleasedVoiceIsFreedOnceBelowAmplitude16) {
  // A slow release to 0 (2000 control periods, 88000 samples): at velocity 40 the
  // amplitude falls below 16 long before the envelope reaches 0.
  Sample s = dc();
  const int32_t top = 255 << 22;
  set_envelope(s, {top, top, top, top / 2000, 1000, 1000}, {top, top, top, 0, 0, 0});
  install(false, 0, 0, {s});
  play({ev(0, ME_NOTEON, 0, 69, 40), ev(1000, ME_NOTEOFF, 0, 69)});
  const std::vector<double> left = channel_of(finish(2 * kRate + 4000), 0);
  size_t last = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != 0) last = i;
  }
  EXPECT_GT(last, 70000u);
  EXPECT_LT(last, 1000u + 85000u);
  EXPECT_GE(left[last], 16.0 * kDc);
  EXPECT_EQ(note_events().back().value1, synth::VoiceFree);
}

TEST_F(MixerTest, DyingVoiceFadesOutIn20Samples) {
  // Sample volume chosen so that the centred amplitude is exactly 100.
  Sample s = dc();
  s.volume = 51202.0 / (127 * 0.7 * 90 * 127);
  install(false, 0, 0, {s});
  play({ev(0, ME_NOTEON, 0, 69, 127), ev(1000, ME_ALL_SOUNDS_OFF, 0)});
  const std::vector<double> left = channel_of(finish(2000), 0);
  EXPECT_EQ(left[999], 100.0 * kDc);
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(left[1000 + k], (100.0 - 5 * (k + 1)) * kDc) << k;
  for (size_t i = 1020; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << i;
}

TEST_F(MixerTest, LoudVoicesClipInsteadOfWrapping) {
  // Sixteen voices at the largest amplitude sum to far beyond int32.
  common::settings().amplification = 800;
  synth::recompute_master_volume();
  struct Case {
    int16_t value;
    int32_t expected;
  };
  for (const Case c : {Case{32767, INT32_MAX}, Case{-32768, INT32_MIN}}) {
    SCOPED_TRACE(c.value);
    TearDown();
    SetUp();
    common::settings().amplification = 800;
    synth::recompute_master_volume();
    install(false, 0, 0, {dc(c.value)});
    for (uint8_t note = 40; note < 56; ++note) play({ev(0, ME_NOTEON, 0, note, 127)});
    const std::vector<int32_t>& out = finish(5000);
    ASSERT_EQ(out.size(), 10000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.expected) << i;
  }
}

TEST_F(MixerTest, HugeEnvelopeRatesAndTremoloStepsStayInRange) {
  // Rates beyond any level reach the target in one control period and end the release
  // at once; a tremolo step near 2^31 wraps its phase.
  const int32_t top = 255 << 22;
  Sample plain = dc();
  Sample enveloped = dc();
  set_envelope(enveloped, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {top, top, top, 0, 0, 0});
  Sample trembling = dc();
  trembling.tremoloPhaseStep = INT32_MAX;
  trembling.tremoloDepth = 255;
  install(false, 0, 0, {plain});
  install(false, 0, 1, {enveloped});
  install(false, 0, 2, {trembling});
  play({ev(0, ME_NOTEON, 0, 69, 127), ev(0, ME_PROGRAM, 1, 1), ev(0, ME_NOTEON, 1, 69, 127), ev(0, ME_PROGRAM, 2, 2),
        ev(0, ME_NOTEON, 2, 69, 127)});
  synth::Engine& en = synth::engine();
  const synth::Voice& full = en.voices[0];
  const synth::Voice& env = en.voices[1];
  const synth::Voice& trem = en.voices[2];
  play({ev(100, ME_NOTEOFF, 1, 69)});
  EXPECT_EQ(env.envelopeVolume, top);
  EXPECT_EQ(env.leftMix, full.leftMix);  // full level after the first update
  finish(kRate);
  EXPECT_EQ(env.state, synth::VoiceFree);
  EXPECT_EQ(env.envelopeVolume, 0);
  EXPECT_EQ(trem.state, synth::VoicePlaying);
  EXPECT_GE(trem.tremoloVolume, 1.0 - 2 * 255 * 128 / 131072.0);
  EXPECT_LE(trem.tremoloVolume, 1.0);
}

TEST_F(MixerTest, EveryKernelSetMixesAsTheScalarOne) {
  // Voices in every mix mode, with odd delays and control periods, on stereo and mono
  // outputs: the baseline and the processor's own kernels must give the scalar values.
  const synth::KernelSet before = synth::kernels().set;
  Sample s = make_sample(sine_wave(1000, 37, 30000), 441000);
  set_loop(s, 0, 999);
  s.tremoloPhaseStep = 500;
  s.tremoloDepth = 40;
  install(false, 0, 0, {s});
  common::settings().chorus_control = 1;
  std::vector<MidiEvent> song;
  const uint8_t pans[] = {0, 20, 64, 100, 127};
  for (int32_t i = 0; i < 10; ++i) {
    song.push_back(ev(i * 333, ME_PAN, 0, pans[i % 5]));
    song.push_back(ev(i * 333, ME_CHORUS_EFFECT, 0, static_cast<uint8_t>(i % 3 ? 0 : 40)));
    song.push_back(ev(i * 333, ME_NOTEON, 0, static_cast<uint8_t>(50 + i), 120));
  }
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono);
    std::vector<int32_t> results[3];
    for (const synth::KernelSet set : {synth::KernelSet::Scalar, synth::KernelSet::Baseline, synth::KernelSet::Native}) {
      TearDown();
      SetUp();
      install(false, 0, 0, {s});
      common::settings().chorus_control = 1;
      if (mono) common::set_current_output(&mono_out_);
      synth::reset_engine(false);
      synth::use_kernels(set);
      play(song);
      results[static_cast<int32_t>(set)] = finish(3 * kRate);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    EXPECT_EQ(results[1], results[0]) << "baseline";
    EXPECT_EQ(results[2], results[0]) << synth::kernel_set(synth::KernelSet::Native).name;
  }
  synth::use_kernels(before);
}

}  // namespace
}  // namespace melvanor::testing
