// The presence effect of -b: one side delayed by 25 ms, or the delay moving between the
// sides on a six-phase cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/Settings.h"
#include "synth/EngineFixture.h"
#include "synth/Presence.h"

namespace melvanor::testing {
namespace {

constexpr int32_t kBlock = 4096;

class PresenceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    synth::presence_reset();
  }
  void TearDown() override {
    synth::presence_reset();
    EngineTest::TearDown();
  }
};

// First frame index at which the channel is non-zero, -1 when never.
int32_t onset(const std::vector<int32_t>& x, int32_t side) {
  for (size_t k = 0; 2 * k + side < x.size(); ++k) {
    if (x[2 * k + side] != 0) return static_cast<int32_t>(k);
  }
  return -1;
}

TEST_F(PresenceTest, OneSideLagsByTwentyFiveMilliseconds) {
  struct Case {
    int32_t mode;
    int32_t delayed;  // the side that lags
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.mode);
    synth::presence_reset();
    common::settings().balance_mode = c.mode;
    // A click near the end of the first block: the delayed copy reaches into the next.
    std::vector<int32_t> out;
    for (int32_t b = 0; b < 2; ++b) {
      std::vector<int32_t> block(2 * kBlock, 0);
      if (b == 0) block[2 * 4000] = block[2 * 4000 + 1] = 20000;
      synth::presence(block.data(), kBlock);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(onset(out, 1 - c.delayed), 4000);
    EXPECT_EQ(onset(out, c.delayed), 4000 + 1102);  // 44100 * 0.025 = 1102.5, truncated
    EXPECT_EQ(out[2 * (4000 + 1102) + c.delayed], 20000);
  }
}

TEST_F(PresenceTest, ModeCAndMonoOutputLeaveTheBufferAlone) {
  std::vector<int32_t> block(2 * kBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int32_t>(i);
  const std::vector<int32_t> original = block;
  common::settings().balance_mode = -1;
  synth::presence(block.data(), kBlock);
  EXPECT_EQ(block, original);
  common::settings().balance_mode = 0;
  common::set_current_output(&mono_out_);
  synth::presence(block.data(), kBlock);
  EXPECT_EQ(block, original);
}

TEST_F(PresenceTest, DelayBeyondTheLineIsLimitedWithOneWarning) {
  common::settings().balance_mode = 0;
  common::settings().presence_amount = 500.0;  // 22050 frames; the line holds 4096
  std::vector<int32_t> block(2 * kBlock, 0);
  block[1] = block[0] = 7;
  synth::presence(block.data(), kBlock);
  std::vector<int32_t> next(2 * kBlock, 0);
  synth::presence(next.data(), kBlock);
  EXPECT_EQ(synth::presence_delay_values(), synth::kPresenceLine);
  EXPECT_EQ(onset(block, 0), -1);
  EXPECT_EQ(next[0], 7);  // a whole block late
  int32_t warnings = 0;
  for (const auto& m : ui_->messages) warnings += m.kind == common::MessageKind::Warning;
  EXPECT_EQ(warnings, 1);
}

// Mode b on a ramp (value = frame number on both sides): the output is the frame
// number minus B * 1102, where B is that side's weight of the delayed signal.
//   0..10 s: left delayed; 10..11 s: left back to direct; 11..12 s: right to delayed;
//   12..22 s: right delayed; 22..23 s: left to delayed; 23..24 s: right back to direct.
TEST_F(PresenceTest, BothModeCrossfadesOnItsCycle) {
  out_.rate = 4000;  // a short cycle: 96000 frames
  common::settings().balance_mode = 2;
  constexpr int32_t kDelay = 100;  // 25 ms at 4000 Hz
  std::vector<double> left, right;
  for (int32_t b = 0; b * kBlock < 30 * 4000; ++b) {
    std::vector<int32_t> block(2 * kBlock);
    for (int32_t k = 0; k < kBlock; ++k) block[2 * k] = block[2 * k + 1] = b * kBlock + k;
    synth::presence(block.data(), kBlock);
    for (int32_t k = 0; k < kBlock; ++k) {
      left.push_back(static_cast<double>(b * kBlock + k - block[2 * k]) / kDelay);
      right.push_back(static_cast<double>(b * kBlock + k - block[2 * k + 1]) / kDelay);
    }
  }
  struct Point {
    double seconds, left, right;
  };
  for (const Point p : {Point{5, 1, 0}, Point{10.25, 0.75, 0}, Point{10.5, 0.5, 0}, Point{11.5, 0, 0.5},
                        Point{17, 0, 1}, Point{22.5, 0.5, 1}, Point{23.25, 1, 0.75}, Point{23.5, 1, 0.5},
                        Point{29, 1, 0}}) {
    const size_t k = static_cast<size_t>(p.seconds * 4000);
    EXPECT_NEAR(left[k], p.left, 0.02) << p.seconds << " s";
    EXPECT_NEAR(right[k], p.right, 0.02) << p.seconds << " s";
  }
}

}  // namespace
}  // namespace melvanor::testing
