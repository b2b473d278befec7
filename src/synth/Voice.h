#pragma once
// One sounding note (up to 256 of them): where it is in its Sample, how fast it moves,
// its envelope, tremolo, vibrato and portamento state and its mix amplitudes. The note
// logic fills it at note-on; the resampler and the mixer advance it block by block.
#include <cstdint>

#include "instruments/Instrument.h"

namespace melvanor::synth {

constexpr int32_t kMaxVoices = 256;
constexpr int32_t kVibratoSlots = 32;

enum VoiceState : uint8_t {
  VoiceFree = 1,
  VoicePlaying = 2,
  VoiceHeld = 4,      // key up, sustain pedal down
  VoiceReleased = 8,
  VoiceDying = 16,    // killed: faded out within 20 samples
};

// Mix modes (Voice::panned).
enum PanMode : int32_t {
  kPanStereo = 0,  // two amplitudes
  kPanLeft = 1,
  kPanRight = 2,
  kPanCentre = 3,  // one amplitude to both sides (every voice of a mono output)
};

// A pre-resampled entry of the resample cache.
struct CacheEntry;

struct Voice {
  uint8_t state = VoiceFree;
  uint8_t channel = 0;
  uint8_t note = 0;
  uint8_t velocity = 0;
  int32_t noteId = 0;
  const instruments::Sample* sample = nullptr;
  int32_t origFrequency = 0;  // 1/1000 Hz
  int32_t frequency = 0;
  int32_t position = 0;       // 20.12
  int32_t increment = 0;      // 20.12, negative while a ping-pong loop runs backwards
  int32_t envelopeVolume = 0;
  int32_t envelopeTarget = 0;
  int32_t envelopeIncrement = 0;
  int32_t tremoloSweepStep = 0;
  int32_t tremoloSweepPosition = 0;
  uint32_t tremoloPhase = 0;  // wraps around
  int32_t tremoloPhaseStep = 0;
  int32_t vibratoSweepStep = 0;
  int32_t vibratoSweepPosition = 0;
  int32_t leftMix = 0;        // 0..8191
  int32_t rightMix = 0;
  double leftAmp = 0.0;
  double rightAmp = 0.0;
  double tremoloVolume = 1.0;
  int32_t vibratoIncrements[kVibratoSlots] = {};
  int32_t vibratoDelay = 0;
  int32_t vibratoPhase = 0;
  int32_t sampleVibratoRatio = 0;
  int32_t vibratoControlRatio = 0;
  int32_t vibratoDepth = 0;
  int32_t vibratoCounter = 0;
  int32_t envelopeStage = 0;
  int32_t controlCounter = 0;
  int32_t panning = 64;
  int32_t panned = kPanCentre;
  int32_t modulationDepth = 0;
  int32_t portaControlRatio = 0;
  int32_t portaCounter = 0;
  int32_t portaStep = 0;
  int32_t portaPitch = 0;     // 1/256 semitone, moves toward 0
  int32_t delay = 0;          // output samples of silence before it sounds
  int32_t timeout = -1;       // time after which a Held voice is released
  CacheEntry* cacheEntry = nullptr;
};

// The loudness that voice stealing compares.
inline int32_t voice_loudness(const Voice& v) {
  return (v.panned == kPanStereo && v.rightMix > v.leftMix) ? v.rightMix : v.leftMix;
}

}  // namespace melvanor::synth
