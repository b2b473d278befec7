#include "synth/Envelope.h"

#include <algorithm>
#include <cstdint>

#include "synth/EngineTables.h"
#include "synth/Notes.h"

namespace melvanor::synth {

using instruments::MODE_ENVELOPE;

namespace {

constexpr int32_t kMaxMix = 8191;
constexpr int32_t kSilentMix = 16;

// amplitude * 4096, truncated and limited to 0..8191 (NaN gives 0).
inline int32_t to_mix(double amplitude) {
  const double x = std::min(amplitude * 4096.0, static_cast<double>(kMaxMix));
  return x > 0.0 ? static_cast<int32_t>(x) : 0;
}

// Returns 1 when the envelope ended the voice.
inline int32_t envelope_step(Voice& v) {
  if (v.envelopeIncrement == 0) return 0;
  const int64_t volume = static_cast<int64_t>(v.envelopeVolume) + v.envelopeIncrement;
  const bool done = v.envelopeIncrement > 0 ? volume > v.envelopeTarget : volume <= v.envelopeTarget;
  if (done) {
    v.envelopeVolume = v.envelopeTarget;
    return envelope_next_stage(v);
  }
  v.envelopeVolume = static_cast<int32_t>(volume);
  return 0;
}

inline void tremolo_step(Voice& v) {
  if (v.tremoloPhaseStep == 0) return;
  int32_t depth = v.sample->tremoloDepth * 128;
  if (v.tremoloSweepStep != 0) {
    const int64_t position =
        std::clamp<int64_t>(static_cast<int64_t>(v.tremoloSweepPosition) + v.tremoloSweepStep, 0, 65536);
    v.tremoloSweepPosition = static_cast<int32_t>(position);
    if (position < 65536) {
      depth = static_cast<int32_t>((depth * position) >> 16);
    } else {
      v.tremoloSweepStep = 0;  // full depth from now on
    }
  }
  v.tremoloPhase += static_cast<uint32_t>(v.tremoloPhaseStep);
  v.tremoloVolume =
      1.0 - (sine(static_cast<int32_t>(v.tremoloPhase >> 5)) + 1.0) * depth * (1.0 / 131072.0);
}

}  // namespace

int32_t envelope_next_stage(Voice& v) {
  const instruments::Sample& s = *v.sample;
  for (;;) {
    const int32_t stage = v.envelopeStage;
    if (stage > 5) {
      const bool was_dying = v.state == VoiceDying;
      v.state = VoiceFree;
      if (!was_dying) send_note_event(v);
      return 1;
    }
    if (stage >= 3 && (s.modes & MODE_ENVELOPE) && (v.state & (VoicePlaying | VoiceHeld))) {
      v.envelopeIncrement = 0;  // the level holds while the key or the pedal is down
      return 0;
    }
    v.envelopeStage = stage + 1;
    const int32_t target = s.envelopeLevel[stage];
    if (target == v.envelopeVolume || (stage >= 3 && target > v.envelopeVolume)) continue;
    v.envelopeTarget = target;
    const int64_t rate = std::clamp<int64_t>(s.envelopeRate[stage], 0, INT32_MAX);
    v.envelopeIncrement = static_cast<int32_t>(target < v.envelopeVolume ? -rate : rate);
    return 0;
  }
}

namespace {

// The amplitudes of the voice now; 1 when a Held or Released voice fell silent. A
// missing tremolo or envelope is a factor of exactly 1.0, which leaves the products
// as they would be without it, and spares the branches.
inline int32_t update_amplitude(Voice& v) {
  const bool envelope = (v.sample->modes & MODE_ENVELOPE) != 0;
  const double tremolo = v.tremoloPhaseStep != 0 ? v.tremoloVolume : 1.0;
  const double volume = envelope ? tables().volume[std::clamp(v.envelopeVolume >> 23, 0, 127)] : 1.0;
  const bool fading = (v.state & (VoiceHeld | VoiceReleased)) != 0;
  const int32_t left = to_mix(v.leftAmp * tremolo * volume);
  if (v.panned == kPanStereo) {
    const int32_t right = to_mix(v.rightAmp * tremolo * volume);
    if (fading && left < kSilentMix && right < kSilentMix) {
      voice_free(v);
      return 1;
    }
    v.leftMix = left;
    v.rightMix = right;
    return 0;
  }
  if (fading && left < kSilentMix) {
    voice_free(v);
    return 1;
  }
  v.leftMix = left;
  return 0;
}

}  // namespace

int32_t apply_amplitude(Voice& v) { return update_amplitude(v); }

int32_t control_update(Voice& v) {
  if (envelope_step(v)) return 1;
  tremolo_step(v);
  return update_amplitude(v);
}

}  // namespace melvanor::synth
