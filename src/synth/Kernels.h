#pragma once
// The engine's inner loops as one record of kernels: mixing, interpolation, the reverb
// sends and the reverb network. Each kernel has a plain scalar version; the baseline
// set adds the SSE2 loops that every x86-64 processor has, the native set the AVX2
// ones where the processor has them. Every version gives the same values, bit for bit.
//
// init_kernels chooses the set once at start-up (engine_init calls it): the native
// one, or the scalar one for the whole run when the environment has
// MELVANOR_SCALAR_KERNELS=1. The record is only read while rendering.
#include <cstdint>

namespace melvanor::synth {

struct ReverbNetwork;

// One reverb send of a block: dry += data, wet += trunc(data * gain). A group buffer is
// cleared as it is read (`clear` is the buffer itself).
struct ReverbSource {
  const int32_t* data;
  double gain;
  int32_t* clear = nullptr;
};

enum class KernelSet { Scalar, Baseline, Native };

struct Kernels {
  KernelSet set;
  const char* name;  // "scalar", "sse2" or "avx2": the widest loops in the record

  // out[2 i] += s[i] * left, out[2 i + 1] += s[i] * right over n samples (gains below
  // 2^15; the caller has made sure that no sum leaves int32).
  void (*add_stereo)(int32_t* out, const int16_t* s, int32_t n, int32_t left, int32_t right);
  // out[i] += s[i] * gain.
  void (*add_mono)(int32_t* out, const int16_t* s, int32_t n, int32_t gain);
  // n linearly interpolated samples at pos, pos + inc, ... (20.12 positions) of data in
  // which every position has both neighbours.
  void (*interpolate)(const int16_t* data, int64_t pos, int32_t inc, int16_t* out, int32_t n);
  // dry += every source, wet += every scaled source, over n values; each sum saturates
  // once, when it is stored.
  void (*reverb_send)(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n);
  // The reverb network over `frames` frames: with reverb control from the accumulated
  // dry and wet values into out (stereo), in reverb mode in place on a stereo or a mono
  // buffer.
  void (*reverb_control)(ReverbNetwork& net, const int32_t* dry, const int32_t* wet, int32_t* out,
                         int32_t frames);
  void (*reverb_stereo)(ReverbNetwork& net, int32_t* buffer, int32_t frames);
  void (*reverb_mono)(ReverbNetwork& net, int32_t* buffer, int32_t frames);
};

// The set for the run: the scalar one when the environment has MELVANOR_SCALAR_KERNELS=1,
// else the native one.
KernelSet kernel_set_for_run();
// Chooses the set once (later calls keep the choice); until then the baseline set is
// in use.
void init_kernels();
// The record of a set (the native one is the baseline one without AVX2).
const Kernels& kernel_set(KernelSet set);
// Uses this set from now on (tests and benchmarks); returns its record.
const Kernels& use_kernels(KernelSet set);

namespace detail {
// A copy of the chosen record, so that a kernel is one load away.
extern Kernels active_kernels;
}  // namespace detail
// The chosen record.
inline const Kernels& kernels() { return detail::active_kernels; }

}  // namespace melvanor::synth
