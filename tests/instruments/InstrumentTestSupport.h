#pragma once
// What the instrument tests share: a scratch directory for patch files, an output rate,
// the run settings restored after each test, and the sample invariant.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/OutputMode.h"
#include "common/Settings.h"
#include "fixtures/PatchWriter.h"
#include "instruments/Instrument.h"
#include "support/CapturingInterface.h"
#include "support/TempDir.h"

namespace melvanor::testing {

// An output mode that only carries a rate, so output_rate() answers it.
class RateOnlyOutput : public common::OutputMode {
 public:
  explicit RateOnlyOutput(int32_t rate) : OutputMode("rate only", 'r', rate, common::ENC_16BIT, 1, nullptr) {}
  int32_t event_handler(const midi::MidiEvent&) override { return 0; }
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t*, int32_t) override {}
};

class ScopedOutputRate {
 public:
  explicit ScopedOutputRate(int32_t rate) : mode_(rate), previous_(common::current_output_or_null()) {
    common::set_current_output(&mode_);
  }
  ~ScopedOutputRate() { common::set_current_output(previous_); }
  void set(int32_t rate) { mode_.rate = rate; }

 private:
  RateOnlyOutput mode_;
  common::OutputMode* previous_;
};

// A scratch directory for patch and SoundFont files.
class ScratchDirectory : public TempDir {
 public:
  ScratchDirectory() : TempDir("instruments") {}
  // Writes the patch as dir/name and returns the full path.
  std::string write(const std::string& name, const PatchSpec& layout) const { return write(name, build_patch(layout)); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string full = file(name);
    EXPECT_TRUE(write_file(full, bytes)) << full;
    return full;
  }
};

// Every Sample a loader builds must obey this (instruments/Instrument.h).
inline void expect_sample_invariant(const instruments::Sample& s) {
  using namespace instruments;
  EXPECT_GE(s.dataLength, 0);
  EXPECT_LE(s.dataLength >> kFractionBits, kMaxSamplePoints);
  EXPECT_GE(s.rootFreq, 1);
  EXPECT_GE(s.sampleRate, 1);
  if (s.modes & MODE_LOOP) {
    EXPECT_LE(0, s.loopStart);
    EXPECT_LT(s.loopStart, s.loopEnd);
    EXPECT_LE(s.loopEnd, s.dataLength);
  }
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.data[s.dataLength >> kFractionBits], 0) << "the zero sample after the data";
}

// Keeps the run settings of a test from leaking into the next one.
class ScopedSettings {
 public:
  ScopedSettings() : saved_(common::settings()) {}
  ~ScopedSettings() { common::settings() = saved_; }

 private:
  common::RunSettings saved_;
};

// A 16-bit signed sample of `n` points of a slow ramp, peak `peak`.
inline PatchSample ramp_sample(int32_t n, int32_t peak = 16384) {
  PatchSample s;
  for (int32_t i = 0; i < n; ++i) s.points.push_back(n > 1 ? peak * i / (n - 1) : peak);
  return s;
}

}  // namespace melvanor::testing
