/*
 * Builds the kernel records at compile time and copies one into active_kernels, which kernels()
 * hands to the mixing code. That copy starts as the baseline record, and init_kernels replaces it
 * unless use_kernels has already made a choice. The copy and its flag have no lock, so a set must
 * be chosen while nothing renders.
 */
#include "synth/Kernels.h"

#include <cstdlib>
#include <cstring>

#include "synth/KernelFunctions.h"

namespace melvanor::synth {

namespace {

using namespace kernel;

constexpr Kernels kScalar{
    .set = KernelSet::Scalar,
    .name = "scalar",
    .add_stereo = add_stereo_scalar,
    .add_mono = add_mono_scalar,
    .interpolate = interpolate_scalar,
    .reverb_send = reverb_send_scalar,
    .reverb_control = reverb_control_scalar,
    .reverb_stereo = reverb_stereo_scalar,
    .reverb_mono = reverb_mono_scalar,
};

// SSE2 where the build has it; the reverb network has no SSE2 loop.
#if defined(MELVANOR_KERNELS_SSE2)
constexpr Kernels kBaseline{
    .set = KernelSet::Baseline,
    .name = "sse2",
    .add_stereo = add_stereo_sse2,
    .add_mono = add_mono_sse2,
    .interpolate = interpolate_sse2,
    .reverb_send = reverb_send_sse2,
    .reverb_control = reverb_control_scalar,
    .reverb_stereo = reverb_stereo_scalar,
    .reverb_mono = reverb_mono_scalar,
};
#else
// Without SSE2 only the set field differs from kScalar; the name stays "scalar", since those are
// the loops that run.
constexpr Kernels kBaseline = [] {
  Kernels k = kScalar;
  k.set = KernelSet::Baseline;
  return k;
}();
#endif

// AVX2 where the processor has it; the interpolation has no AVX2 loop.
#if defined(MELVANOR_KERNELS_AVX2) && defined(MELVANOR_KERNELS_SSE2)
constexpr Kernels kWide{
    .set = KernelSet::Native,
    .name = "avx2",
    .add_stereo = add_stereo_avx2,
    .add_mono = add_mono_avx2,
    .interpolate = interpolate_sse2,
    .reverb_send = reverb_send_avx2,
    .reverb_control = reverb_control_avx2,
    .reverb_stereo = reverb_stereo_avx2,
    .reverb_mono = reverb_mono_avx2,
};
#endif

// The native record of a processor without AVX2: the baseline one.
constexpr Kernels kBaselineAsNative = [] {
  Kernels k = kBaseline;
  k.set = KernelSet::Native;
  return k;
}();

bool g_chosen = false;

}  // namespace

namespace detail {
// Initialised from a constexpr record, so it is valid even for code that runs during static
// initialisation.
Kernels active_kernels = kBaseline;
}

const Kernels& kernel_set(KernelSet set) {
  switch (set) {
    case KernelSet::Scalar:
      return kScalar;
    case KernelSet::Baseline:
      return kBaseline;
    case KernelSet::Native:
      break;
  }
#if defined(MELVANOR_KERNELS_AVX2) && defined(MELVANOR_KERNELS_SSE2)
  // The build can contain AVX2 loops that this processor can't execute; calling one there would be
  // an illegal instruction.
  if (__builtin_cpu_supports("avx2")) return kWide;
#endif
  return kBaselineAsNative;
}

// The returned reference is to the shared copy, so a later call changes what it shows; kernel_set
// returns the constant records instead.
const Kernels& use_kernels(KernelSet set) {
  detail::active_kernels = kernel_set(set);
  g_chosen = true;
  return detail::active_kernels;
}

// Only the exact value "1" selects the scalar set; "true" or "01" still gives the native one.
KernelSet kernel_set_for_run() {
  const char* value = std::getenv("MELVANOR_SCALAR_KERNELS");
  return value != nullptr && std::strcmp(value, "1") == 0 ? KernelSet::Scalar : KernelSet::Native;
}

void init_kernels() {
  if (g_chosen) return;
  use_kernels(kernel_set_for_run());
}

}  // namespace melvanor::synth
