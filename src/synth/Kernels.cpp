#include "synth/Kernels.h"

#include <cstdlib>
#include <cstring>

#include "synth/KernelFunctions.h"

namespace melvanor::synth {

namespace {

using namespace kernel;

constexpr Kernels kScalar{
    KernelSet::Scalar,     "scalar",           add_stereo_scalar,     add_mono_scalar,       interpolate_scalar,
    reverb_send_scalar,    reverb_control_scalar, reverb_stereo_scalar, reverb_mono_scalar,
};

#if defined(MELVANOR_KERNELS_SSE2)
constexpr Kernels kBaseline{
    KernelSet::Baseline,   "sse2",             add_stereo_sse2,       add_mono_sse2,         interpolate_sse2,
    reverb_send_sse2,      reverb_control_scalar, reverb_stereo_scalar, reverb_mono_scalar,
};
#else
constexpr Kernels kBaseline{
    KernelSet::Baseline,   "scalar",           add_stereo_scalar,     add_mono_scalar,       interpolate_scalar,
    reverb_send_scalar,    reverb_control_scalar, reverb_stereo_scalar, reverb_mono_scalar,
};
#endif

#if defined(MELVANOR_KERNELS_AVX2) && defined(MELVANOR_KERNELS_SSE2)
// The interpolation has no AVX2 loop: the baseline one serves.
constexpr Kernels kWide{
    KernelSet::Native,     "avx2",             add_stereo_avx2,       add_mono_avx2,         interpolate_sse2,
    reverb_send_avx2,      reverb_control_avx2, reverb_stereo_avx2,   reverb_mono_avx2,
};
#endif

// The baseline record, the native one where the processor lacks AVX2.
constexpr Kernels kBaselineAsNative{
    KernelSet::Native,     kBaseline.name,     kBaseline.add_stereo,  kBaseline.add_mono,    kBaseline.interpolate,
    kBaseline.reverb_send, kBaseline.reverb_control, kBaseline.reverb_stereo, kBaseline.reverb_mono,
};

bool g_chosen = false;

}  // namespace

namespace detail {
Kernels active_kernels = kBaseline;
}

const Kernels& kernel_set(KernelSet set) {
  switch (set) {
    case KernelSet::Scalar: return kScalar;
    case KernelSet::Baseline: return kBaseline;
    case KernelSet::Native: break;
  }
#if defined(MELVANOR_KERNELS_AVX2) && defined(MELVANOR_KERNELS_SSE2)
  if (__builtin_cpu_supports("avx2")) return kWide;
#endif
  return kBaselineAsNative;
}

const Kernels& use_kernels(KernelSet set) {
  detail::active_kernels = kernel_set(set);
  g_chosen = true;
  return detail::active_kernels;
}

KernelSet kernel_set_for_run() {
  const char* value = std::getenv("MELVANOR_SCALAR_KERNELS");
  return value != nullptr && std::strcmp(value, "1") == 0 ? KernelSet::Scalar : KernelSet::Native;
}

void init_kernels() {
  if (g_chosen) return;
  use_kernels(kernel_set_for_run());
}

}  // namespace melvanor::synth
