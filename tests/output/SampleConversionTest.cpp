#include "output/SampleConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "output/OutputTestSupport.h"

namespace melvanor::output {
namespace {

using Converter = void (*)(int32_t*, int32_t);

std::vector<uint8_t> run(Converter convert, std::vector<int32_t> samples, size_t width) {
  convert(samples.data(), static_cast<int32_t>(samples.size()));
  std::vector<uint8_t> out(samples.size() * width);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { noise_shaping() = NoiseShaping{}; }
  void TearDown() override { noise_shaping() = NoiseShaping{}; }
};

// Mix values at the limits of each width; the 16-bit value is x >> 13, the 8-bit one
// x >> 21, both limited.
TEST_F(ConversionTest, EdgesOfEveryForm) {
  struct Case {
    int32_t x;
    int32_t s16;
    int32_t s8;
  } cases[] = {
      {0, 0, 0},
      {(1 << 28) - 1, 32767, 127},
      {1 << 28, 32767, 127},
      {-(1 << 28), -32768, -128},
      {-(1 << 28) - 1, -32768, -128},
      {INT32_MAX, 32767, 127},
      {INT32_MIN, -32768, -128},
      {8191, 0, 0},
      {8192, 1, 0},
      {-1, -1, -1},  // arithmetic shifts round toward minus infinity
      {(1 << 21) * 5 + 7, 5 * 256, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const auto s = static_cast<uint16_t>(c.s16);
    const auto u = static_cast<uint16_t>(s ^ 0x8000);
    EXPECT_EQ(run(to_s16, {c.x}, 2), (std::vector<uint8_t>{uint8_t(s), uint8_t(s >> 8)}));
    EXPECT_EQ(run(to_u16, {c.x}, 2), (std::vector<uint8_t>{uint8_t(u), uint8_t(u >> 8)}));
    EXPECT_EQ(run(to_s16_swapped, {c.x}, 2), (std::vector<uint8_t>{uint8_t(s >> 8), uint8_t(s)}));
    EXPECT_EQ(run(to_u16_swapped, {c.x}, 2), (std::vector<uint8_t>{uint8_t(u >> 8), uint8_t(u)}));
    EXPECT_EQ(run(to_s8, {c.x}, 1), (std::vector<uint8_t>{uint8_t(c.s8)}));
    EXPECT_EQ(run(to_u8, {c.x}, 1), (std::vector<uint8_t>{uint8_t(c.s8 ^ 0x80)}));
  }
  // The G.711 anchors.
  struct Law {
    int32_t x;
    uint8_t ulaw;
    uint8_t alaw;
  } laws[] = {{0, 0xFF, 0xD5}, {(1 << 28) - 1, 0x80, 0xAA}, {-(1 << 28), 0x00, 0x2A}};
  for (const Law& l : laws) {
    EXPECT_EQ(run(to_ulaw, {l.x}, 1)[0], l.ulaw) << l.x;
    EXPECT_EQ(run(to_alaw, {l.x}, 1)[0], l.alaw) << l.x;
  }
}

// The blocked in-place loops against a one-sample-at-a-time reference, on a length
// that is no multiple of the block.
TEST_F(ConversionTest, InPlaceBlocksMatchASimpleReference) {
  std::mt19937 random(7);
  std::vector<int32_t> mix(8192 + 37);
  for (int32_t& x : mix) x = static_cast<int32_t>(random());
  mix[3] = INT32_MIN;
  mix[4] = INT32_MAX;
  struct Form {
    Converter convert;
    size_t width;
    std::vector<uint8_t> (*reference)(int32_t);
  } forms[] = {
      {to_s16, 2, [](int32_t x) -> std::vector<uint8_t> {
         int32_t s = std::clamp(x >> 13, -32768, 32767);
         return {uint8_t(s), uint8_t(s >> 8)};
       }},
      {to_u16_swapped, 2, [](int32_t x) -> std::vector<uint8_t> {
         int32_t s = std::clamp(x >> 13, -32768, 32767) ^ 0x8000;
         return {uint8_t(s >> 8), uint8_t(s)};
       }},
      {to_u8, 1, [](int32_t x) -> std::vector<uint8_t> { return {uint8_t(std::clamp(x >> 21, -128, 127) + 128)}; }},
      {to_ulaw, 1, [](int32_t x) -> std::vector<uint8_t> { return {ulaw_code(std::clamp(x >> 13, -32768, 32767))}; }},
  };
  for (const Form& form : forms) {
    std::vector<uint8_t> expected;
    for (int32_t x : mix) {
      auto bytes = form.reference(x);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(run(form.convert, mix, form.width), expected);
  }
}

// Every 14-bit value: mu-law must equal sox's encoder byte for byte; A-law must decode
// (by sox) to within half a step of the value.
TEST_F(ConversionTest, LawTablesAgreeWithSox) {
  testing::TempDir dir("output");
  std::vector<int16_t> values(16384);
  for (int32_t i = 0; i < 16384; ++i) values[i] = static_cast<int16_t>(((i < 8192) ? i : i - 16384) * 4);
  const std::string linear = dir.file("linear.raw");
  testing::write_bytes(linear, values.data(), values.size() * 2);

  ASSERT_EQ(testing::run_command("sox -D -t raw -r 8000 -e signed -b 16 -L -c 1 " + linear +
                                 " -t raw -e u-law -b 8 " + dir.file("sox.ulaw")),
            0);
  const std::vector<uint8_t> sox_ulaw = testing::read_file(dir.file("sox.ulaw"));
  ASSERT_EQ(sox_ulaw.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(ulaw_code(values[i]), sox_ulaw[i]) << values[i];

  std::vector<uint8_t> ours(values.size());
  for (size_t i = 0; i < values.size(); ++i) ours[i] = alaw_code(values[i]);
  testing::write_bytes(dir.file("ours.alaw"), ours.data(), ours.size());
  ASSERT_EQ(testing::run_command("sox -D -t raw -r 8000 -e a-law -b 8 -c 1 " + dir.file("ours.alaw") +
                                 " -t raw -e signed -b 16 -L " + dir.file("decoded.raw")),
            0);
  const std::vector<uint8_t> decoded = testing::read_file(dir.file("decoded.raw"));
  ASSERT_EQ(decoded.size(), values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) {
    const int32_t v = values[i];
    const int32_t d = static_cast<int16_t>(decoded[2 * i] | (decoded[2 * i + 1] << 8));
    const int32_t magnitude = std::abs(v);
    const int32_t step = magnitude < 512 ? 16 : 1 << (std::bit_width(static_cast<uint32_t>(magnitude)) - 5);
    ASSERT_LE(std::abs(d - v), step / 2 + 4) << v;
  }
}

// A constant input a quarter step above code 10 (and, on the right, three eighths of
// a step above -6): the shaped output stays on the neighbouring codes and its average tracks
// the input, for every degree; each channel keeps its own history.
TEST_F(ConversionTest, NoiseShapingTracksTheAverageWithSeparateChannels) {
  const int32_t left = (10 << 21) + (1 << 19);
  const int32_t right = (-6 << 21) + (3 << 18);
  for (char degree : {'1', '2', '3', '4'}) {
    SCOPED_TRACE(degree);
    noise_shaping() = NoiseShaping{};
    set_noise_shaping_degree(degree - '0');
    std::vector<int32_t> mix;
    for (int i = 0; i < 4000; ++i) {
      mix.push_back(left);
      mix.push_back(right);
    }
    const std::vector<uint8_t> out = run(to_s8, mix, 1);  // stereo (no current mode)
    double sum[2] = {0, 0};
    int32_t low[2] = {127, 127}, high[2] = {-128, -128};
    for (size_t i = 200; i < out.size(); ++i) {
      const int32_t q = static_cast<int8_t>(out[i]);
      sum[i % 2] += q;
      low[i % 2] = std::min(low[i % 2], q);
      high[i % 2] = std::max(high[i % 2], q);
    }
    const double frames = (out.size() - 200) / 2.0;
    EXPECT_NEAR(sum[0] / frames, 10.25, 0.01);
    EXPECT_NEAR(sum[1] / frames, -5.625, 0.01);
    if (degree == '1') {  // first order alternates between the two codes only
      EXPECT_EQ(low[0], 10);
      EXPECT_EQ(high[0], 11);
      EXPECT_EQ(low[1], -6);
      EXPECT_EQ(high[1], -5);
    } else {
      EXPECT_GE(low[0], 10 - 8);
      EXPECT_LE(high[0], 11 + 8);
    }
  }
}

TEST_F(ConversionTest, NoiseShapingOfMonoUsesOneHistory) {
  set_noise_shaping_degree(1);
  std::vector<int32_t> mix(8, (3 << 21) + (1 << 20));  // 3.5: alternates 3, 4
  const std::vector<uint8_t> out = run([](int32_t* b, int32_t n) { to_u8(b, n, 1); }, mix, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{131, 132, 131, 132, 131, 132, 131, 132}));
  EXPECT_EQ(noise_shaping().errors[1], (std::array<int32_t, 4>{}));
}

// Near full scale the shaped sum leaves 32 bits and the output clips; the feedback must
// neither wrap nor run away into full-scale swings (a click) - the output stays within a
// few codes of the plain clipped value.
TEST_F(ConversionTest, NoiseShapingSurvivesOverdrive) {
  for (int32_t degree = 1; degree <= 4; ++degree) {
    for (double amplitude : {1.0, 1.5, 4.0}) {
      noise_shaping() = NoiseShaping{};
      set_noise_shaping_degree(degree);
      std::vector<int32_t> mix(4410);
      for (size_t i = 0; i < mix.size(); ++i) {
        const double v = amplitude * 2147483647.0 * std::sin(2 * M_PI * 440 * i / 22050.0);
        mix[i] = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
      }
      const std::vector<int32_t> input = mix;
      const std::vector<uint8_t> out = run(to_s8, mix, 1);
      int32_t worst = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        const int32_t plain = std::clamp(input[i] >> 21, -128, 127);
        worst = std::max(worst, std::abs(static_cast<int8_t>(out[i]) - plain));
      }
      EXPECT_LE(worst, 8) << "degree " << degree << " amplitude " << amplitude;
    }
  }
}

}  // namespace
}  // namespace melvanor::output
