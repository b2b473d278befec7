/*
 * Gives each test a fresh engine whose output is captured in memory, along with helpers that make
 * sample data and measure the result. A test builds samples, optionally loops them, and installs
 * them in a tone bank before it plays events that use them. Finishing renders up to a given time
 * and returns all values captured so far. Setup saves the global settings and output, and teardown
 * restores them after unhooking the test's instruments from the banks.
 */
#include "synth/EngineFixture.h"

#include <cmath>
#include <numbers>

#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "synth/Engine.h"
#include "synth/EventHandler.h"
#include "synth/Render.h"

namespace melvanor::testing {

using instruments::Sample;

CaptureOutput::CaptureOutput(bool mono)
    : OutputMode("capture", 'c', kRate,
                 common::ENC_SIGNED | common::ENC_16BIT | (mono ? common::ENC_MONO : 0),
                 common::kModeRendersAudio, nullptr) {}

int32_t CaptureOutput::event_handler(const midi::MidiEvent& event) { return synth::handle_event(event); }

void CaptureOutput::output(int32_t* buffer, int32_t frames) {
  values.insert(values.end(), buffer, buffer + static_cast<size_t>(frames) * channels());
}

// Takes one channel from interleaved values: side 1 of 2 channels picks indexes 1, 3, 5 and so on.
std::vector<double> channel_of(const std::vector<int32_t>& values, int32_t side, int32_t channels) {
  std::vector<double> x;
  for (size_t i = side; i < values.size(); i += channels) x.push_back(values[i]);
  return x;
}

double measure_frequency(const std::vector<double>& x, size_t begin, size_t end) {
  double first = -1;
  double last = -1;
  int32_t crossings = 0;
  for (size_t i = std::max<size_t>(begin, 1); i < end && i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Interpolates the crossing between two samples: -1 at index 9 and 3 at index 10 give 9.25.
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // The crossings enclose one period fewer than their number: three of them from 10 to 210 make 2
  // periods in 200 samples, or kRate / 100 Hz.
  return (crossings - 1) / (last - first) * kRate;
}

std::vector<int16_t> sine_wave(int32_t length, int32_t period, int16_t amplitude) {
  std::vector<int16_t> d(length);
  for (int32_t i = 0; i < length; ++i) {
    d[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
  }
  return d;
}

std::vector<int16_t> ramp(int32_t length) {
  std::vector<int16_t> d(length);
  for (int32_t i = 0; i < length; ++i) d[i] = static_cast<int16_t>(i);
  return d;
}

std::vector<int16_t> constant(int32_t length, int16_t value) { return std::vector<int16_t>(length, value); }

void EngineTest::SetUp() {
  // Every test renders on an engine of its own.
  engine_ = std::make_unique<synth::Engine>();
  scope_.emplace(*engine_);
  saved_settings_ = common::settings();
  common::settings() = common::RunSettings{};
  saved_output_ = common::current_output_or_null();
  out_.values.clear();
  mono_out_.values.clear();
  common::set_current_output(&out_);
  midi::set_current_song_info(nullptr);
  midi::system_mode_from_reset(1);
  synth::engine_init();
  synth::reset_engine(false);
  // Done last, so that messages and events from the setup itself don't show up in the test.
  ui_->verbosity = 1;
  ui_->clear();
}

void EngineTest::TearDown() {
  synth::reset_engine(false);
  synth::discard_mix_buffer();
  // The banks point at instruments this fixture owns, so the slots are emptied before the samples
  // and instruments are freed.
  for (const Slot& s : slots_) instruments::tone_bank(s.drum, s.bank)->slots[s.program].instrument = nullptr;
  for (instruments::Instrument& ins : instruments_) delete[] ins.samples;
  instruments_.clear();
  slots_.clear();
  common::set_current_output(saved_output_);
  common::settings() = saved_settings_;
  // The scope was built on the engine, so it ends first.
  scope_.reset();
  engine_.reset();
}

Sample EngineTest::make_sample(std::vector<int16_t> data, int32_t root_freq, int32_t rate) {
  const int32_t n = static_cast<int32_t>(data.size());
  // One zero follows the data but is left out of dataLength.
  data.push_back(0);
  data_.push_back(std::move(data));
  Sample s;
  s.data = data_.back().data();
  // Positions carry 12 fractional bits: 1000 samples are stored as 4096000. Lengths must stay
  // below 524288 to fit in 32 bits.
  s.dataLength = n << 12;
  s.sampleRate = rate;
  s.rootFreq = root_freq;
  s.lowFreq = 0;
  s.highFreq = INT32_MAX;
  s.panning = 64;
  s.volume = 1.0;
  s.modes = instruments::MODE_16BIT;
  return s;
}

// Takes whole sample positions and shifts them like dataLength; start 100 is stored as 409600.
void EngineTest::set_loop(Sample& s, int32_t start, int32_t end) {
  s.loopStart = start << 12;
  s.loopEnd = end << 12;
  s.modes |= instruments::MODE_LOOP;
}

instruments::Instrument* EngineTest::install(bool drum, int32_t bank, int32_t program, std::vector<Sample> samples) {
  instruments::create_tone_bank(drum, bank);
  // The bank slot and the caller both keep this element's address, so it must not move when more
  // instruments are added.
  instruments_.emplace_back();
  instruments::Instrument& ins = instruments_.back();
  ins.sampleCount = static_cast<int32_t>(samples.size());
  ins.samples = new Sample[samples.size()];
  std::copy(samples.begin(), samples.end(), ins.samples);
  instruments::tone_bank(drum, bank)->slots[program].instrument = &ins;
  slots_.push_back({drum, bank, program});
  return &ins;
}

void EngineTest::play(std::initializer_list<midi::MidiEvent> events) {
  play(std::vector<midi::MidiEvent>(events));
}

void EngineTest::play(const std::vector<midi::MidiEvent>& events) {
  // The engine remembers the current event, so the events live as long as the test.
  for (const midi::MidiEvent& e : events) {
    played_.push_back(e);
    // A failed assertion leaves play at once, so the remaining events are not sent.
    ASSERT_EQ(synth::handle_event(played_.back()), 0);
  }
}

// Renders only what is missing up to time, counted in samples from the engine's start; a time
// already reached adds nothing there. The current output must be a CaptureOutput, as the cast is
// unchecked.
const std::vector<int32_t>& EngineTest::finish(int32_t time) {
  if (time > synth::engine().currentTime) synth::render_samples(time - synth::engine().currentTime);
  synth::render_samples(0);
  return static_cast<CaptureOutput&>(common::current_output()).values;
}

std::vector<common::InterfaceEvent> EngineTest::note_events() {
  std::vector<common::InterfaceEvent> notes;
  for (const auto& e : ui_->events) {
    if (e.code == common::EventNote) notes.push_back(e);
  }
  return notes;
}

}  // namespace melvanor::testing
