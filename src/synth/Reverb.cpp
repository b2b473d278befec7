#include "synth/Reverb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/Memory.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "synth/Engine.h"
#include "synth/KernelFunctions.h"

#if defined(MELVANOR_KERNELS_SSE2)
#include <emmintrin.h>
#endif
#if defined(MELVANOR_KERNELS_AVX2)
#include <immintrin.h>
#endif

namespace melvanor::synth {

const double kReverbSendGain[128] = {
    0.0,  0.01, 0.02, 0.04, 0.05, 0.06, 0.07, 0.08, 0.1,  0.11, 0.12, 0.13, 0.14, 0.16, 0.17, 0.18,
    0.19, 0.2,  0.22, 0.23, 0.24, 0.25, 0.26, 0.27, 0.29, 0.3,  0.31, 0.32, 0.33, 0.34, 0.35, 0.37,
    0.38, 0.39, 0.4,  0.41, 0.42, 0.43, 0.44, 0.45, 0.46, 0.48, 0.49, 0.5,  0.51, 0.52, 0.53, 0.54,
    0.55, 0.56, 0.57, 0.58, 0.59, 0.6,  0.61, 0.62, 0.63, 0.64, 0.64, 0.65, 0.66, 0.67, 0.68, 0.69,
    0.7,  0.71, 0.72, 0.72, 0.73, 0.74, 0.75, 0.76, 0.76, 0.77, 0.78, 0.79, 0.79, 0.8,  0.81, 0.82,
    0.82, 0.83, 0.84, 0.84, 0.85, 0.86, 0.86, 0.87, 0.87, 0.88, 0.89, 0.89, 0.9,  0.9,  0.91, 0.91,
    0.92, 0.92, 0.93, 0.93, 0.94, 0.94, 0.94, 0.95, 0.95, 0.95, 0.96, 0.96, 0.96, 0.97, 0.97, 0.97,
    0.98, 0.98, 0.98, 0.98, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 1.0,  1.0,  1.0,  1.0,  1.0,  1.0,
};

namespace {

static_assert(sizeof(int32_t) * kReverbGroupValues * kChannels == 1048576);

inline int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// A product with a constant in double precision, truncated toward zero (the values
// are below 2^34, so the conversion back cannot overflow).
inline int64_t scale(int64_t v, double k) { return static_cast<int64_t>(static_cast<double>(v) * k); }
// The same product as N / D, for the constants whose double product truncates to the
// exact integer quotient for every |v| < 2^34 (0.8, 0.55, 0.45, 0.5, 0.15, 0.9; not
// 0.7, whose double is far enough below 0.7 that a whole quotient can come out one
// less). Integer division keeps the network's long chains free of conversions.
template <int64_t N, int64_t D>
inline int64_t times(int64_t v) {
  return v * N / D;
}

int32_t line_length(int32_t rate, double seconds, int32_t capacity) {
  return std::clamp(static_cast<int32_t>(rate * seconds), 1, capacity);
}

// The delay lengths follow the output rate from the first reset on; a network run
// before any reset takes the current rate.
ReverbState& ready_reverb() {
  ReverbState& r = engine().reverb;
  if (r.net.rate == 0) reverb_reset(common::output_rate());
  return r;
}

void recompute_grouping(ReverbState& r) {
  r.groupingDirty = false;
  int32_t highest = -1;
  for (int32_t c = 0; c < kChannels; ++c) {
    if (r.groups[c].level != 0) highest = c;
  }
  for (int32_t j = 0; j < kChannels; ++j) {
    r.groups[j].group = j;
    if (j == 0 || j > highest || r.groups[j].level == 0) continue;
    for (int32_t k = 0; k < j; ++k) {
      if (r.groups[k].level == r.groups[j].level) {
        r.groups[j].group = k;
        break;
      }
    }
  }
}

// A group buffer is cleared as it is read, so that the work area is all zeros again
// when the next block starts and needs no clearing pass of its own.
using Source = ReverbSource;

// The send loops add several sources in one pass, two, four or eight values at a
// time. The sums are exact (in doubles, which hold them) and saturate once, when they
// are stored back; every path gives the same values. Each returns where it stopped;
// the scalar loop does the rest.
void send_rest(int32_t* to_dry, int32_t* to_wet, const Source* sources, int32_t count, int32_t k, int32_t n) {
  for (; k < n; ++k) {
    int64_t dry = to_dry[k], wet = to_wet[k];
    for (int32_t i = 0; i < count; ++i) {
      const int32_t v = sources[i].data[k];
      if (sources[i].clear != nullptr) sources[i].clear[k] = 0;
      dry += v;
      wet += scale(v, sources[i].gain);
    }
    to_dry[k] = saturate(dry);
    to_wet[k] = saturate(wet);
  }
}

#if defined(MELVANOR_KERNELS_SSE2)
inline __m128d load_doubles(const int32_t* p) {
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void store_saturated(int32_t* p, __m128d v) {
  v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvttpd_epi32(v));
}

int32_t send_sse2(int32_t* to_dry, int32_t* to_wet, const Source* sources, int32_t count, int32_t k, int32_t n) {
  for (; k + 2 <= n; k += 2) {
    __m128d dry = load_doubles(to_dry + k);
    __m128d wet = load_doubles(to_wet + k);
    for (int32_t i = 0; i < count; ++i) {
      const __m128d v = load_doubles(sources[i].data + k);
      if (sources[i].clear != nullptr) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(sources[i].clear + k), _mm_setzero_si128());
      }
      dry = _mm_add_pd(dry, v);
      // gain <= 1: the product stays within int32, so the conversion truncates it.
      wet = _mm_add_pd(wet, _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(v, _mm_set1_pd(sources[i].gain)))));
    }
    store_saturated(to_dry + k, dry);
    store_saturated(to_wet + k, wet);
  }
  return k;
}
#endif

#if defined(MELVANOR_KERNELS_AVX2)
__attribute__((target("avx2"))) inline __m256d load_doubles_wide(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) inline void store_saturated_wide(int32_t* p, __m256d v) {
  v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-2147483648.0)), _mm256_set1_pd(2147483647.0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvttpd_epi32(v));
}

__attribute__((target("avx2"))) int32_t send_wide(int32_t* to_dry, int32_t* to_wet, const Source* sources,
                                                  int32_t count, int32_t n) {
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256d dry0 = load_doubles_wide(to_dry + k), dry1 = load_doubles_wide(to_dry + k + 4);
    __m256d wet0 = load_doubles_wide(to_wet + k), wet1 = load_doubles_wide(to_wet + k + 4);
    for (int32_t i = 0; i < count; ++i) {
      const __m256d g = _mm256_set1_pd(sources[i].gain);
      const __m256d v0 = load_doubles_wide(sources[i].data + k);
      const __m256d v1 = load_doubles_wide(sources[i].data + k + 4);
      if (sources[i].clear != nullptr) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sources[i].clear + k), _mm256_setzero_si256());
      }
      dry0 = _mm256_add_pd(dry0, v0);
      dry1 = _mm256_add_pd(dry1, v1);
      wet0 = _mm256_add_pd(wet0, _mm256_round_pd(_mm256_mul_pd(v0, g), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
      wet1 = _mm256_add_pd(wet1, _mm256_round_pd(_mm256_mul_pd(v1, g), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    }
    store_saturated_wide(to_dry + k, dry0);
    store_saturated_wide(to_dry + k + 4, dry1);
    store_saturated_wide(to_wet + k, wet0);
    store_saturated_wide(to_wet + k + 4, wet1);
  }
  return k;
}
#endif

enum class Variant { Control, Stereo, Mono };

// The network over `frames` frames. Control reads the accumulated dry and wet input
// and writes `out`; Stereo and Mono work on `out` in place.
// The network one frame at a time in integers: the reference, and the path of
// processors without AVX2.
template <Variant V>
void run_network_scalar(ReverbNetwork& s, const int32_t* dry, const int32_t* wet, int32_t* out, int32_t frames) {
  int32_t i1 = s.i1, i2 = s.i2, i3 = s.i3, i4 = s.i4;
  int32_t c = s.c, fl = s.fl, fr = s.fr, al = s.al, ar = s.ar;
  const int32_t len1 = s.len1, len2 = s.len2, len3 = s.len3, len4 = s.len4;
  // Feedback into D2: 0.9 with reverb control, 0.8 in reverb mode.
  auto feedback = [](int64_t v) { return V == Variant::Control ? times<9, 10>(v) : times<4, 5>(v); };

  for (int32_t k = 0; k < frames; ++k) {
    // Input scale: 0.7 of the wet input or of the buffer, 0.8 of a mono sample.
    int32_t a, b;
    if constexpr (V == Variant::Control) {
      a = saturate(scale(wet[2 * k], 0.7));
      b = saturate(scale(wet[2 * k + 1], 0.7));
    } else if constexpr (V == Variant::Stereo) {
      a = saturate(scale(out[2 * k], 0.7));
      b = saturate(scale(out[2 * k + 1], 0.7));
    } else {
      a = b = saturate(times<4, 5>(out[k]));
    }

    // Left chain.
    int32_t t = s.d4[2 * i4];
    fl = saturate(times<11, 20>(static_cast<int64_t>(c) + s.d2[2 * i2]) + times<9, 20>(fl));
    c = s.d3[2 * i3];
    s.d4[2 * i4] = saturate(-static_cast<int64_t>(fl));
    al = saturate(times<1, 2>(static_cast<int64_t>(al) + a));
    s.d3[2 * i3] = al;
    al = saturate(static_cast<int64_t>(al) - a);
    s.d2[2 * i2] = saturate(feedback(static_cast<int64_t>(t) - times<3, 20>(a)));
    const int32_t out_l = s.d1[2 * i1];
    s.d1[2 * i1] = t;

    // Right chain.
    t = s.d4[2 * i4 + 1];
    fr = saturate(times<9, 20>(fr) + times<11, 20>(static_cast<int64_t>(c) + s.d2[2 * i2 + 1]));
    const int32_t out_r = s.d1[2 * i1 + 1];
    s.d1[2 * i1 + 1] = t;
    s.d4[2 * i4 + 1] = fr;
    c = s.d3[2 * i3 + 1];
    ar = saturate(times<1, 2>(static_cast<int64_t>(ar) + b));
    s.d3[2 * i3 + 1] = ar;
    ar = saturate(static_cast<int64_t>(ar) - b);
    s.d2[2 * i2 + 1] = saturate(feedback(static_cast<int64_t>(t) - times<3, 20>(b)));

    // Output: the delayed signal plus 0.7 of the dry input, or plus the scaled input.
    if constexpr (V == Variant::Control) {
      out[2 * k] = saturate(out_l + scale(dry[2 * k], 0.7));
      out[2 * k + 1] = saturate(out_r + scale(dry[2 * k + 1], 0.7));
    } else if constexpr (V == Variant::Stereo) {
      out[2 * k] = saturate(static_cast<int64_t>(out_l) + a);
      out[2 * k + 1] = saturate(static_cast<int64_t>(out_r) + b);
    } else {
      out[k] = saturate(static_cast<int64_t>(out_r) + a);
    }

    if (++i1 == len1) i1 = 0;
    if (++i2 == len2) i2 = 0;
    if (++i3 == len3) i3 = 0;
    if (++i4 == len4) i4 = 0;
  }

  s.i1 = i1, s.i2 = i2, s.i3 = i3, s.i4 = i4;
  s.c = c, s.fl = fl, s.fr = fr, s.al = al, s.ar = ar;
}

#if defined(MELVANOR_KERNELS_AVX2)
// The same network in runs of frames over which no delay index wraps. Within a run
// every delay value that is read was written before the run began, so everything but
// the two one-frame recurrences of each side (the low-pass state f and the all-pass
// state a) is computed two frames (four values) per AVX2 vector, and the recurrences
// of each pair of frames follow in scalar steps that overlap the next pair's vector
// work (nothing of it waits for them). Every value is an integer
// below 2^34, so the doubles hold them exactly, and each product truncates as the
// scalar path's does (0.7 in double precision, the other constants as their exact
// quotients, which the double products equal). Clamping to int32 is where the scalar
// path saturates.
constexpr int32_t kRunFrames = 256;

__attribute__((target("avx2"))) inline __m256d trunc4(__m256d x) {
  return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
__attribute__((target("avx2"))) inline __m256d clamp4(__m256d x) {
  return _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-2147483648.0)), _mm256_set1_pd(2147483647.0));
}
__attribute__((target("avx2"))) inline __m256d load4(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The two one-frame recurrences of each side for one frame: the low-pass states of
// both sides move together in the two lanes of a double vector f, the all-pass values
// al, ar in integers. low holds trunc((c + D2) * 0.55) of each side, in their scaled
// inputs. Small: |low| is below 2^30, so f stays below 0.45 * 2^31 + 2^30 < 2^31 and
// needs no clamp. The all-pass values need none at all: a' = trunc((a + in) / 2) - in
// lies within 1 of (a - in) / 2, and |in| is at most 0.8 * 2^31.
template <bool Small>
__attribute__((target("avx2"))) inline void recurrences(__m128d& f, int64_t& al, int64_t& ar, __m128d low,
                                                        const int32_t* in, int32_t* d3, int32_t* d4) {
  const __m128d sign = _mm_setr_pd(-1.0, 1.0);  // D4 takes -fL on the left, fR on the right
  f = _mm_add_pd(low, _mm_round_pd(_mm_mul_pd(f, _mm_set1_pd(0.45)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  __m128d stored = _mm_mul_pd(f, sign);
  if constexpr (!Small) {
    const __m128d lowest = _mm_set1_pd(-2147483648.0), highest = _mm_set1_pd(2147483647.0);
    f = _mm_min_pd(_mm_max_pd(f, lowest), highest);
    stored = _mm_min_pd(_mm_max_pd(_mm_mul_pd(f, sign), lowest), highest);
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d4), _mm_cvttpd_epi32(stored));
  const int64_t in_l = in[0], in_r = in[1];
  const int64_t sl = times<1, 2>(al + in_l), sr = times<1, 2>(ar + in_r);
  d3[0] = static_cast<int32_t>(sl);
  d3[1] = static_cast<int32_t>(sr);
  al = sl - in_l;
  ar = sr - in_r;
}

// One run's view of the network for the vector part.
struct RunView {
  const int32_t* dry;
  const int32_t* wet;
  int32_t* out;
  int32_t done;  // frames of the call before this run
  const int32_t* c_in;
  int32_t *d1, *d2, *d4;
  int32_t* in;
};

template <bool Pair>
__attribute__((target("avx2"))) inline __m256d load_frames(const int32_t* p) {
  if constexpr (Pair) return load4(p);
  return _mm256_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
template <bool Pair>
__attribute__((target("avx2"))) inline void store_frames(int32_t* p, __m128i v) {
  if constexpr (Pair) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// Everything outside the recurrences for frame k of the run and, with Pair, frame
// k + 1; stores the scaled inputs and returns the low-pass inputs of both frames.
template <Variant V, bool Pair>
__attribute__((target("avx2"))) inline __m256d network_frames(const RunView& r, int32_t k) {
  const __m256d k055 = _mm256_set1_pd(0.55), k015 = _mm256_set1_pd(0.15), k07 = _mm256_set1_pd(0.7),
                k08 = _mm256_set1_pd(0.8);
  const __m256d feedback = _mm256_set1_pd(V == Variant::Control ? 0.9 : 0.8);
  const int32_t f = r.done + k;
  __m256d x, dry;
  if constexpr (V == Variant::Mono) {
    const __m128i m = Pair ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.out + f)) : _mm_cvtsi32_si128(r.out[f]);
    x = _mm256_cvtepi32_pd(_mm_unpacklo_epi32(m, m));
  } else {
    x = load_frames<Pair>(V == Variant::Control ? r.wet + 2 * f : r.out + 2 * f);
    if constexpr (V == Variant::Control) dry = load_frames<Pair>(r.dry + 2 * f);
  }
  const __m256d a = trunc4(_mm256_mul_pd(x, V == Variant::Mono ? k08 : k07));
  const __m128i t_int = Pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.d4 + 2 * k))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.d4 + 2 * k));
  const __m256d lp =
      trunc4(_mm256_mul_pd(_mm256_add_pd(load_frames<Pair>(r.c_in + 2 * k), load_frames<Pair>(r.d2 + 2 * k)), k055));
  _mm_store_si128(reinterpret_cast<__m128i*>(r.in + 2 * k), _mm256_cvttpd_epi32(a));
  const __m256d t = _mm256_cvtepi32_pd(t_int);
  store_frames<Pair>(r.d2 + 2 * k,
                     _mm256_cvttpd_epi32(clamp4(trunc4(_mm256_mul_pd(_mm256_sub_pd(t, trunc4(_mm256_mul_pd(a, k015))), feedback)))));
  const __m256d old = load_frames<Pair>(r.d1 + 2 * k);
  store_frames<Pair>(r.d1 + 2 * k, t_int);
  __m256d result;
  if constexpr (V == Variant::Control) {
    result = clamp4(_mm256_add_pd(old, trunc4(_mm256_mul_pd(dry, k07))));
  } else {
    result = clamp4(_mm256_add_pd(old, a));
  }
  const __m128i res = _mm256_cvttpd_epi32(result);
  if constexpr (V != Variant::Mono) {
    store_frames<Pair>(r.out + 2 * f, res);
  } else if constexpr (Pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.out + f), _mm_shuffle_epi32(res, 0x0D));  // lanes 1, 3
  } else {
    r.out[f] = _mm_extract_epi32(res, 1);
  }
  return lp;
}

template <Variant V>
__attribute__((target("avx2"))) void run_network_wide(ReverbNetwork& s, const int32_t* dry, const int32_t* wet,
                                                      int32_t* out, int32_t frames) {
  // c of each frame and side, as the scalar path has it: the left chain takes the
  // right all-pass value of the frame before, the right one the left value of its own
  // frame, both read from D3 before the frame writes it.
  alignas(32) int32_t c_in[2 * kRunFrames + 8];
  alignas(32) int32_t in[2 * kRunFrames + 4];
  __m128d f = _mm_setr_pd(s.fl, s.fr);
  int64_t al = s.al, ar = s.ar;

  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min({frames - done, kRunFrames, s.len1 - s.i1, s.len2 - s.i2, s.len3 - s.i3,
                                s.len4 - s.i4});
    int32_t* d3 = s.d3 + 2 * s.i3;
    int32_t* d4 = s.d4 + 2 * s.i4;
    const RunView view{dry, wet, out, done, c_in, s.d1 + 2 * s.i1, s.d2 + 2 * s.i2, d4, in};
    c_in[0] = s.c;
    std::memcpy(c_in + 1, d3, sizeof(int32_t) * 2 * static_cast<size_t>(n));
    s.c = d3[2 * n - 1];

    // Two frames at a time; a last odd frame takes a vector of its own, half unused.
    // The vector work of the next pair overlaps the recurrences of this one.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d small = _mm256_set1_pd(1073741824.0);
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      const __m256d lp = network_frames<V, true>(view, k);
      const __m128d lo = _mm256_castpd256_pd128(lp), hi = _mm256_extractf128_pd(lp, 1);
      if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(lp, magnitude), small, _CMP_NLT_UQ)) == 0) {
        recurrences<true>(f, al, ar, lo, in + 2 * k, d3 + 2 * k, d4 + 2 * k);
        recurrences<true>(f, al, ar, hi, in + 2 * k + 2, d3 + 2 * k + 2, d4 + 2 * k + 2);
      } else {
        recurrences<false>(f, al, ar, lo, in + 2 * k, d3 + 2 * k, d4 + 2 * k);
        recurrences<false>(f, al, ar, hi, in + 2 * k + 2, d3 + 2 * k + 2, d4 + 2 * k + 2);
      }
    }
    if (k < n) {
      const __m128d lo = _mm256_castpd256_pd128(network_frames<V, false>(view, k));
      recurrences<false>(f, al, ar, lo, in + 2 * k, d3 + 2 * k, d4 + 2 * k);
    }

    done += n;
    if ((s.i1 += n) == s.len1) s.i1 = 0;
    if ((s.i2 += n) == s.len2) s.i2 = 0;
    if ((s.i3 += n) == s.len3) s.i3 = 0;
    if ((s.i4 += n) == s.len4) s.i4 = 0;
  }
  s.fl = _mm_cvtsd_si32(f);
  s.fr = _mm_cvtsd_si32(_mm_unpackhi_pd(f, f));
  s.al = static_cast<int32_t>(al), s.ar = static_cast<int32_t>(ar);
}

#endif

}  // namespace

// The reverb kernels.
namespace kernel {

void reverb_send_scalar(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n) {
  send_rest(dry, wet, sources, count, 0, n);
}
void reverb_control_scalar(ReverbNetwork& net, const int32_t* dry, const int32_t* wet, int32_t* out, int32_t frames) {
  run_network_scalar<Variant::Control>(net, dry, wet, out, frames);
}
void reverb_stereo_scalar(ReverbNetwork& net, int32_t* buffer, int32_t frames) {
  run_network_scalar<Variant::Stereo>(net, nullptr, nullptr, buffer, frames);
}
void reverb_mono_scalar(ReverbNetwork& net, int32_t* buffer, int32_t frames) {
  run_network_scalar<Variant::Mono>(net, nullptr, nullptr, buffer, frames);
}

#if defined(MELVANOR_KERNELS_SSE2)
void reverb_send_sse2(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n) {
  send_rest(dry, wet, sources, count, send_sse2(dry, wet, sources, count, 0, n), n);
}
#endif

#if defined(MELVANOR_KERNELS_AVX2)
void reverb_send_avx2(int32_t* dry, int32_t* wet, const ReverbSource* sources, int32_t count, int32_t n) {
  int32_t k = send_wide(dry, wet, sources, count, n);
#if defined(MELVANOR_KERNELS_SSE2)
  k = send_sse2(dry, wet, sources, count, k, n);
#endif
  send_rest(dry, wet, sources, count, k, n);
}
void reverb_control_avx2(ReverbNetwork& net, const int32_t* dry, const int32_t* wet, int32_t* out, int32_t frames) {
  run_network_wide<Variant::Control>(net, dry, wet, out, frames);
}
void reverb_stereo_avx2(ReverbNetwork& net, int32_t* buffer, int32_t frames) {
  run_network_wide<Variant::Stereo>(net, nullptr, nullptr, buffer, frames);
}
void reverb_mono_avx2(ReverbNetwork& net, int32_t* buffer, int32_t frames) {
  run_network_wide<Variant::Mono>(net, nullptr, nullptr, buffer, frames);
}
#endif

}  // namespace kernel

namespace {

// Adds the sources to the accumulation.
void send_sources(ReverbState& r, const Source* sources, int32_t count, int32_t n) {
  n = std::clamp(n, 0, kReverbAccumulation);
  kernels().reverb_send(r.dry, r.wet, sources, count, n);
  r.accumulated = std::max(r.accumulated, n);
}

}  // namespace

namespace {

// The work area starts as zeros (each send then clears what it read). Fresh pages
// from calloc cost nothing until a group uses them; when calloc fails, the guarded
// allocator reports it.
int32_t* zeroed_work_area() {
  constexpr size_t kBytes = sizeof(int32_t) * kReverbWorkAreaValues;
  if (void* p = std::calloc(1, kBytes)) return static_cast<int32_t*>(p);
  auto* p = static_cast<int32_t*>(common::guarded_alloc(kBytes));
  std::memset(p, 0, kBytes);
  return p;
}

}  // namespace

ReverbState::ReverbState() : workArea(zeroed_work_area()) {}

ReverbState::~ReverbState() { common::guarded_free(workArea); }

ReverbGroup& reverb_group(int32_t channel) { return engine().reverb.groups[channel & (kChannels - 1)]; }

void reverb_set_level(int32_t channel, int32_t level) {
  const int32_t c = channel & (kChannels - 1);
  Engine& en = engine();
  Channel& ch = en.channels[c];
  ReverbGroup& g = en.reverb.groups[c];
  if (level <= 0 || !common::settings().reverb_control) {
    ch.reverbGroup = nullptr;
    g.level = 0;
  } else {
    g.level = std::min(level, 127);
    ch.reverbGroup = &g;
  }
  en.reverb.groupingDirty = true;
}

void reverb_detach_all() {
  Engine& en = engine();
  for (int32_t c = 0; c < kChannels; ++c) {
    en.channels[c].reverbGroup = nullptr;
    en.reverb.groups[c].level = 0;
  }
  en.reverb.groupingDirty = true;
}

void reverb_clear_start_times() {
  for (ReverbGroup& g : engine().reverb.groups) g.start = 0;
}

void reverb_reset(int32_t output_rate) {
  const int32_t rate = std::max(output_rate, 1);
  ReverbState& r = engine().reverb;
  ReverbNetwork& s = r.net;
  std::memset(s.d1, 0, sizeof s.d1);
  std::memset(s.d2, 0, sizeof s.d2);
  std::memset(s.d3, 0, sizeof s.d3);
  std::memset(s.d4, 0, sizeof s.d4);
  s.len1 = line_length(rate, 0.0205, kReverbCapacity1);
  s.len2 = line_length(rate, 0.035, kReverbCapacity2);
  s.len3 = line_length(rate, 0.0105, kReverbCapacity3);
  s.len4 = line_length(rate, 0.0053, kReverbCapacity4);
  s.i1 = s.i2 = s.i3 = s.i4 = 0;
  s.c = s.fl = s.fr = s.al = s.ar = 0;
  s.rate = rate;
  std::memset(r.dry, 0, sizeof r.dry);
  std::memset(r.wet, 0, sizeof r.wet);
  r.accumulated = 0;
}

void reverb_send(std::span<const int32_t> values, int32_t level) {
  const Source source{values.data(), kReverbSendGain[std::clamp(level, 0, 127)]};
  send_sources(engine().reverb, &source, 1, static_cast<int32_t>(std::min<size_t>(values.size(), kReverbAccumulation)));
}

void reverb_process(std::span<int32_t> values) {
  const int32_t n = static_cast<int32_t>(std::min<size_t>(values.size(), kReverbAccumulation));
  ReverbState& r = ready_reverb();
  kernels().reverb_control(r.net, r.dry, r.wet, values.data(), n / 2);
  // Only the values a send may have touched can be non-zero.
  std::memset(r.dry, 0, sizeof(int32_t) * static_cast<size_t>(r.accumulated));
  std::memset(r.wet, 0, sizeof(int32_t) * static_cast<size_t>(r.accumulated));
  r.accumulated = 0;
}

void reverb_mode_stereo(std::span<int32_t> values) {
  kernels().reverb_stereo(ready_reverb().net, values.data(), static_cast<int32_t>(values.size() / 2));
}

void reverb_mode_mono(std::span<int32_t> values) {
  kernels().reverb_mono(ready_reverb().net, values.data(), static_cast<int32_t>(values.size()));
}

bool reverb_active() {
  const common::RunSettings& opt = common::settings();
  if (output_is_mono()) return opt.reverb_mode;
  return opt.reverb_control || opt.reverb_mode;
}

void reverb_begin_block(int32_t* common, int32_t frames, int32_t* buffers[kChannels]) {
  Engine& en = engine();
  ReverbState& r = en.reverb;
  r.members = 0;
  r.senders = 0;
  for (int32_t c = 0; c < kChannels; ++c) buffers[c] = common;
  if (output_is_mono() || !common::settings().reverb_control) return;
  if (r.groupingDirty) recompute_grouping(r);
  frames = std::clamp(frames, 0, 4096);

  // The first active channel of a group, in index order, takes a fresh buffer; later
  // active members mix into it, and that first member sends it. (Waiting for the
  // group's lowest channel would leave a follower without a buffer while it is idle.)
  int32_t* group_buffer[kChannels] = {};
  int32_t next = 0;
  for (int32_t c = 0; c < kChannels; ++c) {
    const ReverbGroup* g = en.channels[c].reverbGroup;
    if (g == nullptr || g->start == 0) continue;
    int32_t*& shared = group_buffer[g->group & (kChannels - 1)];
    if (shared == nullptr) {
      shared = r.workArea + static_cast<int64_t>(next++) * kReverbGroupStride;
      r.senders |= 1u << c;
    }
    buffers[c] = shared;
    r.blockBuffer[c] = shared;
    r.members |= 1u << c;
  }
}

void reverb_end_block(int32_t* common, int32_t frames, uint32_t sounded, int32_t current_time, bool common_silent) {
  frames = std::clamp(frames, 0, 4096);
  const common::RunSettings& opt = common::settings();
  const std::span<int32_t> values(common, static_cast<size_t>(frames) * (output_is_mono() ? 1 : 2));
  if (output_is_mono()) {
    if (opt.reverb_mode) reverb_mode_mono(values);
    return;
  }
  if (!opt.reverb_control) {
    if (opt.reverb_mode) reverb_mode_stereo(values);
    return;
  }

  ReverbState& r = engine().reverb;
  const int64_t idle_after = static_cast<int64_t>(1.5 * common::output_rate());
  for (int32_t c = 0; c < kChannels; ++c) {
    if (!((r.members >> c) & 1u)) continue;
    ReverbGroup& g = r.groups[c];
    if ((sounded >> c) & 1u) {
      g.start = current_time + 1;
    } else if (static_cast<int64_t>(current_time) - g.start > idle_after) {
      g.start = 0;
    }
  }
  // The group sends and the common send of 54, in one pass over the buffers.
  Source sources[kChannels + 1];
  int32_t count = 0;
  for (int32_t c = 0; c < kChannels; ++c) {
    if (!((r.senders >> c) & 1u)) continue;
    // A buffer that no member mixed into holds only zeros and is not sent.
    bool any = false;
    for (int32_t m = c; m < kChannels; ++m) {
      if (((r.members & sounded) >> m) & 1u && r.blockBuffer[m] == r.blockBuffer[c]) {
        any = true;
        break;
      }
    }
    if (any) {
      sources[count++] = Source{r.blockBuffer[c], kReverbSendGain[r.groups[c].level & 127], r.blockBuffer[c]};
    }
  }
  r.members = 0;
  r.senders = 0;
  if (!common_silent) sources[count++] = Source{common, kReverbSendGain[kCommonSendLevel]};
  send_sources(r, sources, count, 2 * frames);
  reverb_process(values);
}

}  // namespace melvanor::synth
