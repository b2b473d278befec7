// The load-time antialiasing filter: when it runs, its messages, and its response.
#include "instruments/Antialias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "support/CapturingInterface.h"

namespace melvanor::instruments {
namespace {

// Checks an in-place filter on 16-bit samples from outside: generated tones and square waves go
// in, and the changed buffer and the captured messages are compared with what is expected. The
// sine generator feeds the rate and response tests, and the RMS helper turns a buffer into one
// level, so that the ratio after to before gives the gain in decibels. Each test opens its capture
// before the first filter call, because the messages are read from it afterwards.
std::vector<int16_t> sine(double frequency, double rate, double amplitude, int32_t n) {
  std::vector<int16_t> out(n);
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
  }
  return out;
}

// RMS over the middle, away from the zero padding at both ends.
double rms(const std::vector<int16_t>& data) {
  // Needs more than 200 samples: 100 are skipped at each end, so 4096 samples leave 3896 to
  // average.
  double sum = 0.0;
  const size_t from = 100, to = data.size() - 100;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(data[i]) * data[i];
  return std::sqrt(sum / (to - from));
}

TEST(AntialiasTest, FiltersOnlySamplesAboveTheOutputRate) {
  testing::ScopedCapture capture;
  std::vector<int16_t> data = sine(5000, 22050, 10000, 256);
  // The filter overwrites its input, so both halves of the test compare against this copy.
  const std::vector<int16_t> original = data;
  antialias(data.data(), static_cast<int32_t>(data.size()), 22050, 44100);
  EXPECT_EQ(data, original);
  ASSERT_EQ(capture->messages.size(), 1u);
  EXPECT_EQ(capture->messages[0].text, "Antialiasing: Fsample=22050KHz");
  EXPECT_EQ(capture->messages[0].level, common::MessageLevel::Detail);

  capture->clear();
  // The same untouched samples are now declared as 44100 Hz, above the output rate, so the filter
  // runs; 22050 / 44100 gives the 50% cutoff in the message.
  antialias(data.data(), static_cast<int32_t>(data.size()), 44100, 22050);
  EXPECT_NE(data, original);
  ASSERT_EQ(capture->messages.size(), 2u);
  EXPECT_EQ(capture->messages[1].text, "Antialiasing: cutoff=50.000000%");
  EXPECT_EQ(capture->messages[1].level, common::MessageLevel::Detail);
}

TEST(AntialiasTest, PassesLowTonesAndStopsTonesAboveTheOutputNyquist) {
  testing::ScopedCapture capture;
  struct Case {
    double frequency;
    int32_t sample_rate;
    int32_t output_rate;
    double min_db;
    double max_db;
  } cases[] = {
      {1000, 44100, 22050, -1.0, 1.0},
      {4000, 44100, 22050, -1.0, 1.0},
      {14000, 44100, 22050, -200.0, -20.0},  // output Nyquist 11025 Hz
      {18000, 44100, 22050, -200.0, -20.0},
      {2000, 48000, 32000, -1.0, 1.0},
      {20000, 48000, 32000, -200.0, -20.0},  // output Nyquist 16000 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frequency << " Hz at " << c.sample_rate << " for " << c.output_rate);
    std::vector<int16_t> data = sine(c.frequency, c.sample_rate, 20000, 4096);
    const double before = rms(data);
    antialias(data.data(), static_cast<int32_t>(data.size()), c.sample_rate, c.output_rate);
    // The floor keeps the logarithm finite when the output is all zeros. Such silence comes out
    // near -263 dB for this amplitude and so fails even the -200 dB bound; -20 dB means a tenth of
    // the level is left.
    const double gain_db = 20.0 * std::log10(std::max(rms(data), 1e-9) / before);
    EXPECT_GE(gain_db, c.min_db);
    EXPECT_LE(gain_db, c.max_db);
  }
}

TEST(AntialiasTest, FullScaleSquareWaveSaturates) {
  testing::ScopedCapture capture;
  // 32 samples high, 32 low: the overshoot at each edge, and the DC gain of the 20 taps
  // (slightly above 1), push full-scale samples past the limits.
  std::vector<int16_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i / 32) % 2 ? -32768 : 32767;
  antialias(data.data(), static_cast<int32_t>(data.size()), 44100, 22050);

  const testing::CapturedMessage* report = nullptr;
  for (const auto& m : capture->messages) {
    if (m.text.starts_with("Saturation ")) report = &m;
  }
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->level, common::MessageLevel::Detail);
  double percent = 0.0;
  // The return value counts only the converted number, not the text after it, hence the separate
  // check of the ending below.
  ASSERT_EQ(std::sscanf(report->text.c_str(), "Saturation %lf %%.", &percent), 1) << report->text;
  EXPECT_GT(percent, 0.0);
  EXPECT_LE(percent, 100.0);
  EXPECT_TRUE(report->text.ends_with(" %."));
  // Clipped samples sit exactly at the limits.
  EXPECT_EQ(*std::max_element(data.begin(), data.end()), 32767);
  EXPECT_EQ(*std::min_element(data.begin(), data.end()), -32768);

  // A quiet square wave is not clipped and reports nothing.
  capture->clear();
  // Scales the already filtered samples to within -8192..8192, which leaves the overshoot ample
  // room.
  for (int16_t& v : data) v /= 4;
  antialias(data.data(), static_cast<int32_t>(data.size()), 44100, 22050);
  EXPECT_FALSE(capture->saw("Saturation"));
}

}  // namespace
}  // namespace melvanor::instruments
