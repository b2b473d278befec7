#pragma once
// The six-stage envelope, the tremolo and the integer mix amplitudes of a voice. They
// advance once per control period (controlRatio output samples).
#include <cstdint>

#include "synth/Voice.h"

namespace melvanor::synth {

// Enters the next envelope stage; 1 when the voice has ended (it is then Free).
int32_t envelope_next_stage(Voice& v);
// Turns leftAmp/rightAmp, tremolo and envelope into leftMix/rightMix; 1 when a Held or
// Released voice fell silent and was freed.
int32_t apply_amplitude(Voice& v);
// One control period: envelope step, tremolo step, amplitudes; 1 when the voice ended.
int32_t control_update(Voice& v);

}  // namespace melvanor::synth
