#pragma once
// The presence effect (-b): one stereo channel is delayed by a few milliseconds (25 by
// default) so that the sound seems to come from the other side, or the delay moves
// between the channels every ten seconds with one-second crossfades.
#include <cstdint>

namespace melvanor::synth {

// The delay line's capacity in int32 values (interleaved stereo).
constexpr int32_t kPresenceLine = 8192;

// Applies the effect to `frames` (<= 4096) stereo frames of the mix buffer, which must
// have room for 4096 frames: a shorter block is padded with zeros to 4096 frames first.
// Does nothing for a mono output or with the effect off.
void presence(int32_t* buffer, int32_t frames);

// Clears the delay line (every engine reset).
void presence_reset();

// The delay in int32 values for the current settings and output rate, limited to the
// line (with one Warning per run when the asked delay does not fit).
int32_t presence_delay_values();

}  // namespace melvanor::synth
