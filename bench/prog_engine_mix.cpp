// Renders 32 looping voices for 10 s at 44100 Hz through the engine's block render:
// linear interpolation on the plain forward-loop path and stereo mixing, with constant
// amplitudes ("plain") or with envelope and tremolo updates every 44 samples
// ("envelope"); "baseline" keeps to the kernels every x86-64 processor has.
// bench/engine_mix.sh counts its instructions under callgrind.
// Usage: prog_engine_mix plain|envelope [baseline] [seconds]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "BenchSupport.h"
#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"
#include "synth/EventHandler.h"
#include "synth/Kernels.h"
#include "synth/Render.h"

namespace {

using namespace melvanor;

class NullOutput : public common::OutputMode {
 public:
  NullOutput() : OutputMode("null", 'z', 44100, common::ENC_SIGNED | common::ENC_16BIT, 1, nullptr) {}
  int32_t event_handler(const midi::MidiEvent& e) override { return synth::handle_event(e); }
  int32_t open() override { return 0; }
  void close() override {}
  // Keeps a checksum, so that the mixing cannot be optimised away.
  void output(int32_t* buffer, int32_t frames) override {
    for (int32_t i = 0; i < 2 * frames; i += 64) checksum += buffer[i];
  }
  int64_t checksum = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool updates = argc > 1 && std::strcmp(argv[1], "envelope") == 0;
  bool baseline = false;
  int32_t seconds = 10;
  for (int32_t i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "baseline") == 0) {
      baseline = true;
    } else {
      seconds = std::max(std::atoi(argv[i]), 1);
    }
  }
  constexpr int32_t kVoices = 32;
  constexpr int32_t kRate = 44100;

  static bench::SilentInterface ui;
  static NullOutput out;
  common::set_current_interface(&ui);
  common::set_current_output(&out);
  common::settings().polyphony = kVoices;
  midi::set_current_song_info(nullptr);
  synth::engine_init();
  synth::reset_engine(false);
  const synth::Kernels& used = synth::use_kernels(baseline ? synth::KernelSet::Baseline : synth::KernelSet::Native);

  // A looping sine recorded at 32000 Hz: every note steps through it by a fraction.
  std::vector<int16_t> data(2049);
  for (int32_t i = 0; i < 2048; ++i) {
    data[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * i / 64.0));
  }
  instruments::Sample s;
  s.data = data.data();
  s.dataLength = 2048 << 12;
  s.loopStart = 0;
  s.loopEnd = 2048 << 12;
  s.sampleRate = 32000;
  s.rootFreq = 500000;
  s.lowFreq = 0;
  s.highFreq = INT32_MAX;
  s.volume = 1.0;
  s.modes = instruments::MODE_16BIT | instruments::MODE_LOOP;
  if (updates) {
    // An attack that rises for 20 s, so that every control period changes the level.
    const int32_t top = 255 << 22;
    for (int32_t& level : s.envelopeLevel) level = top;
    for (int32_t& rate : s.envelopeRate) rate = top / (20 * kRate / 44);
    s.modes |= instruments::MODE_ENVELOPE;
    s.tremoloPhaseStep = 300;
    s.tremoloDepth = 64;
  }
  instruments::Instrument instrument;
  instrument.sampleCount = 1;
  instrument.samples = &s;
  instruments::tone_bank(false, 0)->slots[0].instrument = &instrument;

  // Voices panned left and right of centre: the two-amplitude stereo mix.
  for (int32_t i = 0; i < kVoices; ++i) {
    synth::handle_event(midi::MidiEvent{0, midi::ME_PAN, 0, static_cast<uint8_t>(i % 2 ? 100 : 20), 0});
    synth::handle_event(midi::MidiEvent{0, midi::ME_NOTEON, 0, static_cast<uint8_t>(40 + i), 100});
  }
  synth::render_samples(seconds * kRate);
  synth::render_samples(0);
  std::printf("voices %d samples %d checksum %lld loops %s\n", synth::voices_in_use(), seconds * kRate,
              static_cast<long long>(out.checksum), used.name);
  instruments::tone_bank(false, 0)->slots[0].instrument = nullptr;
  return synth::voices_in_use() == kVoices ? 0 : 1;
}
