#pragma once
// Drives the engine with events on instruments built in the test and captures the
// int32 mix buffers it hands to the output mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/Instrument.h"
#include "instruments/ToneBank.h"
#include "midi/MidiEvent.h"
#include "support/CapturingInterface.h"
#include "synth/Engine.h"

namespace melvanor::testing {

constexpr int32_t kRate = 44100;

// An output mode that keeps every mix value it is given (interleaved for stereo).
class CaptureOutput : public common::OutputMode {
 public:
  explicit CaptureOutput(bool mono = false);
  int32_t event_handler(const midi::MidiEvent& event) override;
  int32_t open() override { return 0; }
  void close() override {}
  void output(int32_t* buffer, int32_t frames) override;
  std::vector<int32_t> values;
};

// One channel of captured stereo (0 left, 1 right) or the mono signal, as doubles.
std::vector<double> channel_of(const std::vector<int32_t>& values, int32_t side, int32_t channels = 2);
// Mean frequency in Hz from the rising zero crossings in [begin, end).
double measure_frequency(const std::vector<double>& x, size_t begin, size_t end);

// Sample data builders (the extra zero sample is added by make_sample).
std::vector<int16_t> sine_wave(int32_t length, int32_t period, int16_t amplitude = 16000);
std::vector<int16_t> ramp(int32_t length);
std::vector<int16_t> constant(int32_t length, int16_t value);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A Sample over `data` with the given root frequency (1/1000 Hz) and rate; no loop,
  // no envelope, centre panning, volume 1.
  instruments::Sample make_sample(std::vector<int16_t> data, int32_t root_freq, int32_t rate = kRate);
  static void set_loop(instruments::Sample& s, int32_t start, int32_t end);
  // Installs an instrument of these samples as program `program` of tone bank `bank`
  // (or as note `program` of drum set `bank`).
  instruments::Instrument* install(bool drum, int32_t bank, int32_t program, std::vector<instruments::Sample> samples);

  // Hands the events to the engine in order, as the playback loop would.
  void play(std::initializer_list<midi::MidiEvent> events);
  void play(const std::vector<midi::MidiEvent>& events);
  // Renders up to `time` and sends the partly filled buffer; returns everything
  // captured so far.
  const std::vector<int32_t>& finish(int32_t time);

  std::vector<common::InterfaceEvent> note_events();

  CaptureOutput out_;
  CaptureOutput mono_out_{true};
  ScopedCapture ui_;

 private:
  std::unique_ptr<synth::Engine> engine_;
  std::optional<synth::EngineScope> scope_;
  common::RunSettings saved_settings_;
  common::OutputMode* saved_output_ = nullptr;
  std::deque<std::vector<int16_t>> data_;
  std::deque<midi::MidiEvent> played_;
  std::deque<instruments::Instrument> instruments_;
  struct Slot {
    bool drum;
    int32_t bank;
    int32_t program;
  };
  std::vector<Slot> slots_;
};

constexpr midi::MidiEvent ev(int32_t time, uint8_t type, uint8_t channel = 0, uint8_t a = 0, uint8_t b = 0) {
  return midi::MidiEvent{time, type, channel, a, b};
}

}  // namespace melvanor::testing
