#pragma once
// Mixing one voice into the 32-bit mix buffer of a block: resampled samples times the
// voice's integer amplitudes, with control updates every controlRatio samples and the
// short fade-out of a Dying voice.
#include <cstdint>

#include "synth/Voice.h"

namespace melvanor::synth {

// A region of mix buffer (interleaved left, right; one value per sample for a mono
// output) and, per side, a bound on the magnitude of what has been mixed into it so
// far. While the bounds show that no sum can leave int32, voices are added plainly;
// beyond them they are added with saturation, so a very loud passage clips instead of
// wrapping.
struct MixBuffer {
  int32_t* data = nullptr;
  int64_t peak[2] = {0, 0};  // left (or mono), right
};

// Adds `count` output samples of the voice to the buffer.
void voice_mix(MixBuffer& buffer, Voice& v, int32_t count);

// The fade-out of a Dying voice takes at most this many samples.
constexpr int32_t kDyingSamples = 20;

}  // namespace melvanor::synth
