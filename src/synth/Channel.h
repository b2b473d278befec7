#pragma once
// One MIDI channel of the engine (32 of them): controllers, program and bank, tuning
// parameters, portamento and the per-note drum parameters. The event handler writes
// these fields; the note logic and the interfaces read them.
#include <array>
#include <cstdint>

#include "instruments/ToneBank.h"

namespace melvanor::synth {

constexpr int32_t kChannels = 32;

// Parameter indexes into Channel::rpnValues.
enum ParameterIndex : int32_t {
  kParamVibratoRate = 0,
  kParamVibratoDepth = 1,
  kParamVibratoDelay = 2,
  kParamDrumPan = 15,
  kParamBendSensitivity = 19,
  kParamFineTuning = 20,
  kParamCoarseTuning = 21,
  kParamNullAddress = 22,
  kParamReset = 23,
  kParameterCount = 24,
};

// Per-note drum parameters of a channel (NRPN); pan -1 = not set.
struct DrumParams {
  int32_t pan = -1;
};

// The reverb effect's per-channel group record.
struct ReverbGroup;

struct Channel {
  int8_t bankMsb = -1;
  int8_t bankLsb = -1;
  int8_t bank = 0;        // tone bank, or for a drum channel the drum set
  int8_t program = 0;     // -1 = the default instrument
  uint8_t volume = 90;
  uint8_t expression = 127;
  uint8_t sustain = 0;
  int8_t panning = -1;    // -1 = the sample's own panning
  uint8_t mono = 0;
  uint8_t portamento = 0;
  int8_t modulationDepth = 0;  // wheel value / 4
  uint8_t chorusLevel = 0;
  uint8_t specialPatch = 0;    // 0 = none
  int8_t keyShift = 0;         // semitones
  int32_t pitchBend = 8192;
  double pitchFactor = 0.0;    // cached bend and tuning factor; 0 = recompute
  int32_t portaControlRatio = 0;
  int32_t portaStep = 0;       // 1/256 semitone
  int32_t portaTime = 0;       // MSB * 128 + LSB
  int32_t lastNoteFine = -1;   // note * 256 of the previous note, -1 = none
  std::array<DrumParams*, 128> drumParams{};  // from the song pool, on first use
  int32_t vibratoRatio = 0;    // NRPN vibrato, 0 = none
  int32_t vibratoDelay = 0;
  int32_t vibratoDepth = 0;
  uint8_t rpnValues[kParameterCount] = {};
  uint8_t rpnLsb = 0;
  uint8_t rpnMsb = 0;
  uint8_t rpnIsNrpn = 0;
  ReverbGroup* reverbGroup = nullptr;
  int32_t reverbLevel = 0;     // the send level the song asked for (0..127)
  int32_t mapId = instruments::kMapNone;
  instruments::AltAssign* altAssign = nullptr;
  int32_t dataEntryOff = 0;    // 1 after the null RPN: data entry ignored
};

}  // namespace melvanor::synth
