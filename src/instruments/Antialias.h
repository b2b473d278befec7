#pragma once
// Load-time antialiasing (-a): a sample recorded above the output rate is low-pass
// filtered once, so frequencies the output cannot carry are gone before resampling.
#include <cstdint>

namespace melvanor::instruments {

// Filters n samples in place with a 20-tap Kaiser-windowed sinc whose cutoff is the
// output Nyquist frequency. Does nothing (after the first message) unless
// output_rate < sample_rate.
void antialias(int16_t* data, int32_t n, int32_t sample_rate, int32_t output_rate);

}  // namespace melvanor::instruments
