#pragma once
// Resampling: up to one block of 16-bit samples at the output rate from a voice's
// Sample, following its position and increment through the loop, with vibrato and
// portamento on the way.
#include <cstdint>

#include "synth/Voice.h"

namespace melvanor::synth {

// The largest count one call produces (the block size).
constexpr int32_t kResampleBufferSize = 4096;

// Returns `count` samples (count <= kResampleBufferSize), valid until the next call.
// count comes back smaller when the sample ends; the voice is then Free.
// With `pieces`, a cached voice whose loop wraps inside the span returns the samples
// up to the loop end in place instead of copying the wrapped span together; count then
// comes back smaller while the voice still sounds, and the caller asks again.
const int16_t* voice_resample(Voice& v, int32_t& count, bool pieces = false);

// The increment for the voice's next vibrato step.
int32_t vibrato_increment(Voice& v, bool backwards);

// n linearly interpolated samples at pos, pos + inc, ... of data whose last readable
// index is last_index (the extra zero sample). Returns pos + n * inc. Every position
// must lie in 0 .. last_index << 12 plus a fraction.
int64_t interpolate_span(const int16_t* data, int64_t last_index, int64_t pos, int32_t inc, int16_t* out,
                         int32_t n);

}  // namespace melvanor::synth
