#include "synth/Mixer.h"

#include <algorithm>

#include "synth/Engine.h"
#include "synth/Envelope.h"
#include "synth/KernelFunctions.h"
#include "synth/Resampler.h"

#if defined(MELVANOR_KERNELS_SSE2)
#include <emmintrin.h>
#endif
#if defined(MELVANOR_KERNELS_AVX2)
#include <immintrin.h>
#endif

namespace melvanor::synth {

namespace {

// The largest magnitude one 16-bit sample times one amplitude unit can add.
constexpr int64_t kSampleMagnitude = 32768;

inline int32_t saturated_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

// Adding with saturation, where the buffer's bounds no longer show that the plain
// sum stays within int32. With l or r 0 the side is left as it is.
void add_stereo_saturated(int32_t* out, const int16_t* sp, int32_t n, int32_t l, int32_t r) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = saturated_add(out[2 * i], sp[i] * l);
    out[2 * i + 1] = saturated_add(out[2 * i + 1], sp[i] * r);
  }
}

void add_mono_saturated(int32_t* out, const int16_t* sp, int32_t n, int32_t l) {
  for (int32_t i = 0; i < n; ++i) out[i] = saturated_add(out[i], sp[i] * l);
}

}  // namespace

// The mixing kernels. Interleaved output: left += s * l, right += s * r. With l or r 0
// the side is left as it is, so the stereo, centre and one-sided modes share them.
namespace kernel {

void add_stereo_scalar(int32_t* out, const int16_t* sp, int32_t n, int32_t l, int32_t r) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] += sp[i] * l;
    out[2 * i + 1] += sp[i] * r;
  }
}

void add_mono_scalar(int32_t* out, const int16_t* sp, int32_t n, int32_t l) {
  for (int32_t i = 0; i < n; ++i) out[i] += sp[i] * l;
}

#if defined(MELVANOR_KERNELS_SSE2)
void add_stereo_sse2(int32_t* out, const int16_t* sp, int32_t n, int32_t l, int32_t r) {
  int32_t i = 0;
  // Each 32-bit lane of `gains` reads as the 16-bit pair (gain, 0), so a multiply-add
  // of the pair (s, s) gives s * gain.
  const __m128i gains = _mm_setr_epi32(l, r, l, r);
  for (; i + 8 <= n; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i));
    const __m128i lo = _mm_unpacklo_epi16(s, s);
    const __m128i hi = _mm_unpackhi_epi16(s, s);
    __m128i* o = reinterpret_cast<__m128i*>(out + 2 * i);
    const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi32(lo, lo), gains);
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi32(lo, lo), gains);
    const __m128i p2 = _mm_madd_epi16(_mm_unpacklo_epi32(hi, hi), gains);
    const __m128i p3 = _mm_madd_epi16(_mm_unpackhi_epi32(hi, hi), gains);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), p0));
    _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), p1));
    _mm_storeu_si128(o + 2, _mm_add_epi32(_mm_loadu_si128(o + 2), p2));
    _mm_storeu_si128(o + 3, _mm_add_epi32(_mm_loadu_si128(o + 3), p3));
  }
  if (i + 4 <= n) {
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sp + i));
    const __m128i d = _mm_unpacklo_epi16(s, s);
    __m128i* o = reinterpret_cast<__m128i*>(out + 2 * i);
    const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi32(d, d), gains);
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi32(d, d), gains);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), p0));
    _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), p1));
    i += 4;
  }
  for (; i < n; ++i) {
    out[2 * i] += sp[i] * l;
    out[2 * i + 1] += sp[i] * r;
  }
}

void add_mono_sse2(int32_t* out, const int16_t* sp, int32_t n, int32_t l) {
  int32_t i = 0;
  const __m128i gains = _mm_set1_epi32(l);
  for (; i + 8 <= n; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i));
    __m128i* o = reinterpret_cast<__m128i*>(out + i);
    const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi16(s, s), gains);
    const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi16(s, s), gains);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), p0));
    _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), p1));
  }
  for (; i < n; ++i) out[i] += sp[i] * l;
}
#endif

#if defined(MELVANOR_KERNELS_AVX2)
// The same loops eight frames at a time with AVX2, for processors that have it.
__attribute__((target("avx2"))) void add_stereo_avx2(int32_t* out, const int16_t* sp, int32_t n, int32_t l,
                                                     int32_t r) {
  // Each 32-bit lane of `gains` reads as the 16-bit pair (gain, 0) and each lane of the
  // samples as (s, s), so one multiply-add gives s * gain (gains are below 2^15).
  const __m256i gains = _mm256_setr_epi32(l, r, l, r, l, r, l, r);
  // Per 128-bit half: frames 0 and 1 (or 2 and 3) of the eight, each sample four times.
  const __m256i first = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,  //
                                         4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i second = _mm256_add_epi8(first, _mm256_set1_epi8(8));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i)));
    __m256i* o = reinterpret_cast<__m256i*>(out + 2 * i);
    const __m256i p0 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, first), gains);
    const __m256i p1 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, second), gains);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), p0));
    _mm256_storeu_si256(o + 1, _mm256_add_epi32(_mm256_loadu_si256(o + 1), p1));
  }
  if (i + 4 <= n) {
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sp + i)));
    __m256i* o = reinterpret_cast<__m256i*>(out + 2 * i);
    const __m256i p0 = _mm256_madd_epi16(_mm256_shuffle_epi8(s, first), gains);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), p0));
    i += 4;
  }
  for (; i < n; ++i) {
    out[2 * i] += sp[i] * l;
    out[2 * i + 1] += sp[i] * r;
  }
}

__attribute__((target("avx2"))) void add_mono_avx2(int32_t* out, const int16_t* sp, int32_t n, int32_t l) {
  const __m256i gains = _mm256_set1_epi32(l);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + i));
    __m256i* o = reinterpret_cast<__m256i*>(out + i);
    const __m256i p = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(s), gains);
    _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), p));
  }
  for (; i < n; ++i) out[i] += sp[i] * l;
}
#endif

}  // namespace kernel

namespace {

// The left and right gains of the voice's mix mode (right unused for a mono output).
void mode_gains(const Voice& v, bool mono, int32_t& l, int32_t& r) {
  l = v.leftMix;
  r = 0;
  if (mono) return;
  switch (v.panned) {
    case kPanStereo: r = v.rightMix; break;
    case kPanLeft: break;
    case kPanRight: r = v.leftMix; l = 0; break;
    default: r = v.leftMix; break;  // centre
  }
}

// The largest magnitude among n samples.
int32_t sample_peak(const int16_t* sp, int32_t n) {
  int32_t peak = 0;
  for (int32_t i = 0; i < n; ++i) peak = std::max(peak, sp[i] < 0 ? -sp[i] : static_cast<int32_t>(sp[i]));
  return peak;
}

// What a voice may add to each side: the bound that the buffer held before it (base)
// grows by the largest of these over the voice's spans.
struct Bound {
  int64_t side[2] = {0, 0};
};

// The most one voice can add to a side: a full-scale sample at the largest amplitude.
constexpr int64_t kMostPerVoice = kSampleMagnitude * 8191;

// Mixes n samples at the voice's current amplitudes. roomy: the buffer has room for
// any amplitude (no bound to check).
inline void mix_span(int32_t* out, const int16_t* sp, int32_t n, const Voice& v, bool mono, bool roomy,
                     const int64_t* base, Bound& added) {
  int32_t l, r;
  mode_gains(v, mono, l, r);
  int64_t most_l = kSampleMagnitude * l;
  int64_t most_r = kSampleMagnitude * r;
  bool safe = roomy;
  if (!safe) {
    safe = base[0] + most_l <= INT32_MAX && base[1] + most_r <= INT32_MAX;
    if (!safe) {
      // Near the limit: bound by the samples actually at hand.
      const int32_t peak = sample_peak(sp, n);
      most_l = static_cast<int64_t>(peak) * l;
      most_r = static_cast<int64_t>(peak) * r;
      safe = base[0] + most_l <= INT32_MAX && base[1] + most_r <= INT32_MAX;
    }
  }
  added.side[0] = std::max(added.side[0], most_l);
  added.side[1] = std::max(added.side[1], most_r);
  if (mono) {
    safe ? kernels().add_mono(out, sp, n, l) : add_mono_saturated(out, sp, n, l);
  } else {
    safe ? kernels().add_stereo(out, sp, n, l, r) : add_stereo_saturated(out, sp, n, l, r);
  }
}

// The fade-out of a Dying voice over its n samples; returns the most it added.
Bound fade_out(int32_t* out, const int16_t* sp, int32_t n, const Voice& v, bool mono) {
  Bound most;
  if (n <= 0) return most;
  const int32_t step = std::max(v.leftMix / n, 1);
  if (!mono && v.panned == kPanStereo) {
    const int32_t rstep = v.rightMix / n;
    int32_t left = v.leftMix;
    int32_t right = v.rightMix;
    for (int32_t i = 0; i < n; ++i) {
      left = std::max(left - step, 0);
      right = std::max(right - rstep, 0);
      out[2 * i] = saturated_add(out[2 * i], sp[i] * left);
      out[2 * i + 1] = saturated_add(out[2 * i + 1], sp[i] * right);
    }
    most.side[0] = kSampleMagnitude * v.leftMix;
    most.side[1] = kSampleMagnitude * v.rightMix;
    return most;
  }
  int32_t l, r;
  mode_gains(v, mono, l, r);
  int32_t amp = v.leftMix;
  for (int32_t i = 0; i < n; ++i) {
    amp -= step;
    if (amp < 0) break;
    const int32_t x = sp[i] * amp;
    if (mono) {
      out[i] = saturated_add(out[i], x);
    } else {
      if (l != 0) out[2 * i] = saturated_add(out[2 * i], x);
      if (r != 0) out[2 * i + 1] = saturated_add(out[2 * i + 1], x);
    }
  }
  most.side[0] = l != 0 ? kSampleMagnitude * v.leftMix : 0;
  most.side[1] = r != 0 ? kSampleMagnitude * v.leftMix : 0;
  return most;
}

// Mixes n resampled samples of the voice at out, with its control updates unless its
// amplitudes were constant when the call began; returns where the next samples go. A
// voice whose data just ended keeps its last amplitudes for its final samples.
int32_t* mix_piece(int32_t* out, const int16_t* sp, int32_t count, Voice& v, bool constant, bool mono,
                   bool roomy, const int64_t* base, Bound& added) {
  const int32_t channels = mono ? 1 : 2;
  int32_t* const end = out + static_cast<int64_t>(count) * channels;
  if (v.state == VoiceFree || constant) {
    mix_span(out, sp, count, v, mono, roomy, base, added);
    return end;
  }
  const int32_t ratio = engine().controlRatio;
  int32_t counter = v.controlCounter;
  bool ended = false;
  if (counter <= 0) {
    ended = control_update(v) != 0;
    counter = ratio;
  }
  while (!ended && count > 0) {
    if (counter < count) {
      mix_span(out, sp, counter, v, mono, roomy, base, added);
      out += static_cast<int64_t>(counter) * channels;
      sp += counter;
      count -= counter;
      counter = ratio;
      ended = control_update(v) != 0;
    } else {
      v.controlCounter = counter - count;
      mix_span(out, sp, count, v, mono, roomy, base, added);
      count = 0;
    }
  }
  return end;
}

}  // namespace

void voice_mix(MixBuffer& buffer, Voice& v, int32_t count) {
  if (count <= 0 || v.state == VoiceFree) return;
  const bool mono = output_is_mono();
  const int32_t channels = mono ? 1 : 2;
  const int64_t base[2] = {buffer.peak[0], buffer.peak[1]};
  Bound added;

  if (v.state == VoiceDying) {
    int32_t n = std::min(count, kDyingSamples);
    const int16_t* sp = voice_resample(v, n);
    added = fade_out(buffer.data, sp, n, v, mono);
    buffer.peak[0] += added.side[0];
    buffer.peak[1] += added.side[1];
    v.state = VoiceFree;
    return;
  }

  int32_t* out = buffer.data;
  if (v.delay > 0) {
    if (count < v.delay) {
      v.delay -= count;
      return;
    }
    out += static_cast<int64_t>(v.delay) * channels;
    count -= v.delay;
    v.delay = 0;
    if (count == 0) return;
  }

  const bool roomy = base[0] + kMostPerVoice <= INT32_MAX && base[1] + kMostPerVoice <= INT32_MAX;
  // The resampler may hand a cached looping voice its samples in pieces (up to the loop
  // end, then from the loop start); the control periods run on across the pieces, and
  // whether they run at all is decided once for the call (an envelope that comes to
  // rest in one piece still counts its periods to the end of the call).
  const bool constant = v.envelopeIncrement == 0 && v.tremoloPhaseStep == 0;
  while (count > 0) {
    int32_t got = count;
    const int16_t* sp = voice_resample(v, got, true);
    if (got <= 0) break;
    out = mix_piece(out, sp, got, v, constant, mono, roomy, base, added);
    count -= got;
    if (v.state == VoiceFree) break;
  }
  buffer.peak[0] += added.side[0];
  buffer.peak[1] += added.side[1];
}

}  // namespace melvanor::synth
