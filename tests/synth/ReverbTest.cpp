// The reverb network, the send groups and the per-block flow of reverb control.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/Settings.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Kernels.h"
#include "synth/Render.h"
#include "synth/Reverb.h"

namespace melvanor::testing {
namespace {

using synth::reverb_group;

class ReverbTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    synth::reverb_reset(kRate);  // the test's engine is new: the delay lengths for the rate
  }
  static std::vector<int32_t> signal(int32_t frames, int32_t seed) {
    std::vector<int32_t> x(2 * frames);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int32_t>((i * 7919 + seed * 104729) % 20001) - 10000;
    return x;
  }
};

// An impulse of 10001 on the left wet and dry inputs (send level 127, gain 1.0) at
// 44100 Hz: L1 = 904, L2 = 1543, L3 = 463, L4 = 233.
//  frame 0:  left = D1L (0) + trunc(10001 * 0.7) = 7000. The left all-pass leaves
//            D3L[0..] = 3500, -1750, -875, -437, ... (each step halves, toward zero).
//  frame 463 (i3 = 0): c = D3L[0] = 3500 feeds the right low-pass:
//            fR = trunc(0 * 0.45) + trunc(3500 * 0.55) = 1925, stored in D4R[230].
//  frame 464: fR = trunc(1925 * 0.45) + trunc(-1750 * 0.55) = 866 - 962 = -96.
//  frame 465: fR = trunc(-96 * 0.45) + trunc(-875 * 0.55) = -43 - 481 = -524.
//  frame 466: fR = trunc(-524 * 0.45) + trunc(-437 * 0.55) = -235 - 240 = -475.
//  D4R[230] is read at frame 696 into D1R[696], which comes out 904 frames later, at
//  frame 1600; the next three follow. The left side has nothing until D2L[0] returns
//  at frame 1543 (through D4L and D1L not before 2680), so all else is silent.
TEST_F(ReverbTest, ImpulseGivesTheNetworkFirstOutputs) {
  constexpr int32_t kFrames = 1604;
  std::vector<int32_t> in(2 * kFrames, 0);
  in[0] = 10001;
  synth::reverb_send(std::span(in.data(), 2 * kFrames), 127);
  std::vector<int32_t> out(2 * kFrames, 12345);
  synth::reverb_process(std::span(out.data(), 2 * kFrames));

  const std::map<int32_t, std::pair<int32_t, int32_t>> expected = {
      {0, {7000, 0}}, {1600, {0, 1925}}, {1601, {0, -96}}, {1602, {0, -524}}, {1603, {0, -475}},
  };
  for (int32_t k = 0; k < kFrames; ++k) {
    const auto it = expected.find(k);
    const std::pair<int32_t, int32_t> want = it != expected.end() ? it->second : std::pair{0, 0};
    ASSERT_EQ(out[2 * k], want.first) << "left, frame " << k;
    ASSERT_EQ(out[2 * k + 1], want.second) << "right, frame " << k;
  }

  // The accumulation was cleared: a second run carries on with the tail alone. Frame
  // 1604 has left 0 (no dry 7000 again) and right fR(467) = trunc(-475 * 0.45) +
  // trunc(-218 * 0.55) = -213 - 119 = -332.
  std::vector<int32_t> again(2, 0);
  synth::reverb_process(std::span(again.data(), 2));
  EXPECT_EQ(again, (std::vector<int32_t>{0, -332}));
}

// The network and sends of every kernel set against the scalar ones, in all three
// variants, on loud noise with full-scale bursts and on a full-scale square wave, which
// drives the low-pass states beyond int32 so that they saturate too. Calls of odd
// lengths at two rates cut the vector runs at every delay line's wrap and leave single
// frames.
TEST_F(ReverbTest, EveryKernelSetMatchesTheScalarNetwork) {
  const synth::KernelSet before = synth::kernels().set;
  constexpr int32_t kFrames = 4096;
  std::vector<int32_t> noise(2 * kFrames), square(2 * kFrames);
  uint64_t state = 12345;
  for (size_t i = 0; i < noise.size(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto r = static_cast<int32_t>(state >> 32);
    noise[i] = (i / 512) % 4 == 3 ? (r < 0 ? INT32_MIN : INT32_MAX) : r >> 3;
    square[i] = ((i / 2 / 888) % 2 == 0) == (i % 2 == 0) ? INT32_MAX : INT32_MIN;
  }
  using Run = void (*)(int32_t*, int32_t, const std::vector<int32_t>&);
  const std::pair<const char*, Run> variants[] = {
      {"reverb control",
       [](int32_t* out, int32_t n, const std::vector<int32_t>& x) {
         synth::reverb_send(std::span(x.data(), n), 100);
         synth::reverb_send(std::span(x.data(), n), 127);
         synth::reverb_process(std::span(out, n));
       }},
      {"reverb mode, stereo", [](int32_t* out, int32_t n, const std::vector<int32_t>&) { synth::reverb_mode_stereo(std::span(out, n)); }},
      {"reverb mode, mono", [](int32_t* out, int32_t n, const std::vector<int32_t>&) { synth::reverb_mode_mono(std::span(out, n)); }},
  };
  const int32_t lengths[] = {kFrames, 1, 3, 257, kFrames, 1001, 2};  // frames per call; the state carries across
  for (const std::vector<int32_t>* in : {&noise, &square}) {
    for (const int32_t rate : {kRate, 8000}) {
      for (const auto& [what, run] : variants) {
        SCOPED_TRACE(what);
        SCOPED_TRACE(rate);
        SCOPED_TRACE(in == &noise ? "noise" : "square wave");
        std::vector<int32_t> results[3];
        for (const synth::KernelSet set : {synth::KernelSet::Scalar, synth::KernelSet::Baseline, synth::KernelSet::Native}) {
          std::vector<int32_t>& result = results[static_cast<int32_t>(set)];
          synth::use_kernels(set);
          synth::reverb_reset(rate);
          for (int32_t round = 0; round < 3; ++round) {
            for (const int32_t frames : lengths) {
              std::vector<int32_t> out(in->begin(), in->begin() + 2 * frames);
              run(out.data(), 2 * frames, *in);
              result.insert(result.end(), out.begin(), out.end());
            }
          }
        }
        EXPECT_EQ(results[1], results[0]) << "baseline";
        EXPECT_EQ(results[2], results[0]) << synth::kernel_set(synth::KernelSet::Native).name;
      }
    }
  }
  synth::use_kernels(before);
}

// Sums and products that leave int32 saturate (UBSan would report a wrap); two full
// sends of INT32_MAX keep the dry sum at INT32_MAX instead of wrapping to -2.
TEST_F(ReverbTest, FullScaleInputSaturatesInsteadOfWrapping) {
  std::vector<int32_t> in(2 * 4096);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 2) % 3 == 0 ? INT32_MAX : INT32_MIN;
  for (int round = 0; round < 8; ++round) {
    synth::reverb_send(std::span(in.data(), 2 * 4096), 127);
    synth::reverb_send(std::span(in.data(), 2 * 4096), 127);
    std::vector<int32_t> out(in.size());
    synth::reverb_process(std::span(out.data(), 2 * 4096));
    if (round == 0) {
      EXPECT_EQ(out[0], 1503238552);  // trunc(INT32_MAX * 0.7)
    }
    std::vector<int32_t> copy = in;
    synth::reverb_mode_stereo(std::span(copy.data(), 2 * 4096));
    synth::reverb_mode_mono(std::span(copy.data(), 2 * 4096));
  }
}

TEST_F(ReverbTest, EqualLevelsShareOneBufferAndOneSend) {
  common::settings().reverb_control = true;
  synth::reverb_set_level(0, 40);
  synth::reverb_set_level(3, 40);
  synth::reverb_set_level(5, 64);
  for (int32_t c : {0, 3, 5}) reverb_group(c).start = 1;
  EXPECT_EQ(reverb_group(3).level, 40);
  EXPECT_EQ(synth::engine().channels[3].reverbGroup, &reverb_group(3));

  constexpr int32_t kFrames = 256;
  std::vector<int32_t> common(2 * kFrames, 0);
  int32_t* buffers[synth::kChannels];
  synth::reverb_begin_block(common.data(), kFrames, buffers);
  EXPECT_EQ(reverb_group(3).group, 0);
  EXPECT_EQ(reverb_group(5).group, 5);
  EXPECT_EQ(buffers[0], buffers[3]);
  EXPECT_NE(buffers[0], common.data());
  EXPECT_NE(buffers[5], common.data());
  EXPECT_NE(buffers[5], buffers[0]);
  for (int32_t c : {1, 2, 4, 6, 31}) EXPECT_EQ(buffers[c], common.data()) << c;

  const std::vector<int32_t> x0 = signal(kFrames, 1), x3 = signal(kFrames, 2), x5 = signal(kFrames, 3),
                             xc = signal(kFrames, 4);
  for (int32_t i = 0; i < 2 * kFrames; ++i) {
    buffers[0][i] += x0[i];
    buffers[3][i] += x3[i];
    buffers[5][i] += x5[i];
    common[i] += xc[i];
  }
  synth::reverb_end_block(common.data(), kFrames, (1u << 0) | (1u << 3) | (1u << 5), 100);

  // The same network fed by one send per group and the common send of 54.
  synth::reverb_reset(kRate);
  std::vector<int32_t> sum03(2 * kFrames), ref = xc;
  for (int32_t i = 0; i < 2 * kFrames; ++i) sum03[i] = x0[i] + x3[i];
  synth::reverb_send(std::span(sum03.data(), 2 * kFrames), 40);
  synth::reverb_send(std::span(x5.data(), 2 * kFrames), 64);
  synth::reverb_send(std::span(ref.data(), 2 * kFrames), synth::kCommonSendLevel);
  synth::reverb_process(std::span(ref.data(), 2 * kFrames));
  EXPECT_EQ(common, ref);
  EXPECT_EQ(reverb_group(0).start, 101);
}

// The sends clear the group buffers as they read them: a group that takes over the
// buffer another group filled in the block before finds it empty, whatever the lengths.
TEST_F(ReverbTest, GroupBuffersStartEmptyInEveryBlock) {
  common::settings().reverb_control = true;
  synth::reverb_set_level(0, 40);
  synth::reverb_set_level(5, 64);
  for (int32_t c : {0, 5}) reverb_group(c).start = 1;
  std::vector<int32_t> common(2 * 300, 0);
  int32_t* buffers[synth::kChannels];
  synth::reverb_begin_block(common.data(), 300, buffers);
  const std::vector<int32_t> x = signal(300, 6);
  for (int32_t i = 0; i < 2 * 300; ++i) {
    buffers[0][i] += x[i];
    buffers[5][i] += x[i];
  }
  int32_t* const first = buffers[0];
  synth::reverb_end_block(common.data(), 300, (1u << 0) | (1u << 5), 10);

  reverb_group(0).start = 0;  // idle now: channel 5 takes the first buffer
  synth::reverb_begin_block(common.data(), 257, buffers);
  ASSERT_EQ(buffers[5], first);
  EXPECT_EQ(std::vector<int32_t>(first, first + 2 * 300), std::vector<int32_t>(2 * 300, 0));
  synth::reverb_end_block(common.data(), 257, 0, 310);
}

// With the group's lowest channel idle, its active follower still gets a buffer of
// its own and sends it.
TEST_F(ReverbTest, ActiveFollowerOfAnIdleLeaderSendsItsBuffer) {
  common::settings().reverb_control = true;
  synth::reverb_set_level(0, 40);
  synth::reverb_set_level(3, 40);
  reverb_group(3).start = 1;

  constexpr int32_t kFrames = 128;
  std::vector<int32_t> common(2 * kFrames, 0);
  int32_t* buffers[synth::kChannels];
  synth::reverb_begin_block(common.data(), kFrames, buffers);
  EXPECT_EQ(buffers[0], common.data());
  ASSERT_NE(buffers[3], common.data());
  const std::vector<int32_t> x3 = signal(kFrames, 5);
  for (int32_t i = 0; i < 2 * kFrames; ++i) buffers[3][i] += x3[i];
  synth::reverb_end_block(common.data(), kFrames, 1u << 3, 0);

  synth::reverb_reset(kRate);
  std::vector<int32_t> ref(2 * kFrames, 0);
  synth::reverb_send(std::span(x3.data(), 2 * kFrames), 40);
  synth::reverb_send(std::span(ref.data(), 2 * kFrames), synth::kCommonSendLevel);
  synth::reverb_process(std::span(ref.data(), 2 * kFrames));
  EXPECT_EQ(common, ref);
}

TEST_F(ReverbTest, LevelZeroOrControlOffLeavesTheChannelWithoutGroup) {
  common::settings().reverb_control = true;
  synth::reverb_set_level(2, 40);
  synth::reverb_set_level(2, 0);
  EXPECT_EQ(synth::engine().channels[2].reverbGroup, nullptr);
  common::settings().reverb_control = false;
  synth::reverb_set_level(4, 40);
  EXPECT_EQ(synth::engine().channels[4].reverbGroup, nullptr);
}

// Through the engine: a channel at level 0 has no send of its own; it is heard through
// the common send of 54, exactly as a channel whose own group sends at 54 (and not as
// one at 40).
TEST_F(ReverbTest, LevelZeroChannelIsHeardThroughTheCommonSend) {
  common::settings().reverb_control = true;
  instruments::Sample s = make_sample(sine_wave(2000, 100), 261626);
  set_loop(s, 0, 2000);
  install(false, 0, 0, {s});
  std::vector<int32_t> rendered[3];
  const uint8_t levels[3] = {0, synth::kCommonSendLevel, 40};
  for (int32_t i = 0; i < 3; ++i) {
    synth::reset_engine(false);
    synth::discard_mix_buffer();
    synth::reverb_reset(kRate);
    out_.values.clear();
    play({ev(0, midi::ME_REVERB_EFFECT, 0, levels[i]), ev(0, midi::ME_NOTEON, 0, 60, 100)});
    EXPECT_EQ(synth::engine().channels[0].reverbGroup != nullptr, levels[i] != 0);
    rendered[i] = finish(9000);
  }
  ASSERT_GT(rendered[0].size(), 16000u);
  EXPECT_EQ(rendered[0], rendered[1]);
  EXPECT_NE(rendered[0], rendered[2]);
}

TEST_F(ReverbTest, SilentGroupGoesIdleAfterOneAndAHalfSeconds) {
  common::settings().reverb_control = true;
  synth::reverb_set_level(2, 40);
  reverb_group(2).start = 1;
  std::vector<int32_t> common(2 * 64, 0);
  int32_t* buffers[synth::kChannels];
  auto block = [&](int32_t time, bool sounded) {
    synth::reverb_begin_block(common.data(), 64, buffers);
    const bool own = buffers[2] != common.data();
    synth::reverb_end_block(common.data(), 64, sounded ? 1u << 2 : 0u, time);
    return own;
  };
  ASSERT_TRUE(block(1000, true));
  EXPECT_EQ(reverb_group(2).start, 1001);
  const int32_t limit = 1001 + kRate * 3 / 2;  // 1.5 s after the last sounding block
  EXPECT_TRUE(block(limit, false));
  EXPECT_EQ(reverb_group(2).start, 1001);
  EXPECT_TRUE(block(limit + 1, false));
  EXPECT_EQ(reverb_group(2).start, 0);
  EXPECT_FALSE(block(limit + 65, false));  // idle: mixes into the common buffer
}

}  // namespace
}  // namespace melvanor::testing
