/*
 * Declares the scalar, SSE2 and AVX2 loops with the same signatures as the function pointers of
 * the Kernels record, so that a record can mix versions field by field. Two macros decide which
 * declarations exist: the SSE2 one follows the compiler's target, the AVX2 one only the processor
 * family. An AVX2 declaration therefore doesn't show that the running processor has AVX2;
 * kernel_set asks for that at run time before it hands those loops out.
 */
#pragma once
// The versions of every kernel, by the file that holds them; Kernels.cpp puts them
// into the records of Kernels.h. Nothing else calls them directly.
#include <cstdint>

#include "synth/Kernels.h"

#if defined(__SSE2__)
#define MELVANOR_KERNELS_SSE2 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#define MELVANOR_KERNELS_AVX2 1
#endif

namespace melvanor::synth::kernel {

// Mixer.cpp
void add_stereo_scalar(int32_t* out, const int16_t* s, int32_t n, int32_t left, int32_t right);
void add_mono_scalar(int32_t* out, const int16_t* s, int32_t n, int32_t gain);
#if defined(MELVANOR_KERNELS_SSE2)
// Takes eight samples a round, then four, then single ones: n = 15 runs as 8 + 4 + 3.
void add_stereo_sse2(int32_t* out, const int16_t* s, int32_t n, int32_t left, int32_t right);
void add_mono_sse2(int32_t* out, const int16_t* s, int32_t n, int32_t gain);
#endif
#if defined(MELVANOR_KERNELS_AVX2)
void add_stereo_avx2(int32_t* out, const int16_t* s, int32_t n, int32_t left, int32_t right);
// Multiplies in full 32 bits, while add_mono_sse2 reads the gain as a 16-bit pair, so gains must
// stay below 2^15 for the two to agree.
void add_mono_avx2(int32_t* out, const int16_t* s, int32_t n, int32_t gain);
#endif

// Resampler.cpp
void interpolate_scalar(const int16_t* data, int64_t pos, int32_t inc, int16_t* out, int32_t n);
#if defined(MELVANOR_KERNELS_SSE2)
void interpolate_sse2(const int16_t* data, int64_t pos, int32_t inc, int16_t* out, int32_t n);
#endif

// Reverb.cpp
void reverb_send_scalar(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n);
void reverb_control_scalar(ReverbNetwork& net, const int32_t* dry, const int32_t* wet, int32_t* out,
                           int32_t frames);
void reverb_stereo_scalar(ReverbNetwork& net, int32_t* buffer, int32_t frames);
void reverb_mono_scalar(ReverbNetwork& net, int32_t* buffer, int32_t frames);
#if defined(MELVANOR_KERNELS_SSE2)
void reverb_send_sse2(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n);
#endif
#if defined(MELVANOR_KERNELS_AVX2)
void reverb_send_avx2(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n);
void reverb_control_avx2(ReverbNetwork& net, const int32_t* dry, const int32_t* wet, int32_t* out,
                         int32_t frames);
void reverb_stereo_avx2(ReverbNetwork& net, int32_t* buffer, int32_t frames);
void reverb_mono_avx2(ReverbNetwork& net, int32_t* buffer, int32_t frames);
#endif

}  // namespace melvanor::synth::kernel
