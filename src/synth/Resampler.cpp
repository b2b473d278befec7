#include "synth/Resampler.h"

#include <algorithm>
#include <cstring>

#include "common/OutputMode.h"
#include "synth/Engine.h"
#include "synth/EngineTables.h"
#include "synth/KernelFunctions.h"
#include "synth/Notes.h"

#if defined(MELVANOR_KERNELS_SSE2)
#include <emmintrin.h>
#endif

namespace melvanor::synth {

using instruments::MODE_ENVELOPE;
using instruments::MODE_LOOP;
using instruments::MODE_PINGPONG;
using instruments::Sample;

namespace {

enum class LoopMode { None, Forward, PingPong };

int32_t saturate_increment(double a) {
  if (!(a >= 1.0)) return 1;
  return a >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(a);
}

inline int16_t interpolate_one(const int16_t* d, int64_t pos) {
  const int64_t i = pos >> 12;
  const int32_t f = static_cast<int32_t>(pos & 0xFFF);
  const int32_t s0 = d[i];
  const int32_t s1 = d[i + 1];
  return static_cast<int16_t>(s0 + (((s1 - s0) * f) >> 12));
}

// The same for a position whose neighbour may lie past the data (read as 0).
inline int16_t interpolate_guarded(const int16_t* d, int64_t last, int64_t pos) {
  const int64_t i = pos >> 12;
  const int32_t f = static_cast<int32_t>(pos & 0xFFF);
  const int32_t s0 = i >= 0 && i <= last ? d[i] : 0;
  const int32_t s1 = i + 1 >= 0 && i + 1 <= last ? d[i + 1] : 0;
  return static_cast<int16_t>(s0 + (((s1 - s0) * f) >> 12));
}

// Interpolation at a looping position near the loop end: a point at or past the end
// is read where the loop repeats it, from its start on.
inline int16_t interpolate_across_loop(const int16_t* d, int64_t last, int64_t pos, int64_t start, int64_t end) {
  const int64_t length = end - start;
  auto point = [&](int64_t index) -> int32_t {
    int64_t at = index << 12;
    if (at >= end) at -= ((at - end) / length + 1) * length;
    return d[std::clamp<int64_t>(at >> 12, 0, last)];
  };
  const int64_t i = pos >> 12;
  const int32_t f = static_cast<int32_t>(pos & 0xFFF);
  const int32_t s0 = point(i);
  const int32_t s1 = point(i + 1);
  return static_cast<int16_t>(s0 + (((s1 - s0) * f) >> 12));
}

#if defined(MELVANOR_KERNELS_SSE2)
inline __m128i load_pair(const int16_t* d, int64_t pos) {
  int32_t pair;
  std::memcpy(&pair, d + (pos >> 12), sizeof pair);
  return _mm_cvtsi32_si128(pair);
}
#endif

}  // namespace

// The interpolation kernels: every position of the span has both neighbours inside the
// data.
namespace kernel {

void interpolate_scalar(const int16_t* d, int64_t pos, int32_t inc, int16_t* out, int32_t n) {
  for (int32_t k = 0; k < n; ++k, pos += inc) out[k] = interpolate_one(d, pos);
}

#if defined(MELVANOR_KERNELS_SSE2)
void interpolate_sse2(const int16_t* d, int64_t pos, int32_t inc, int16_t* out, int32_t n) {
  int32_t k = 0;
  // Four samples per multiply-add: the (s[i], s[i + 1]) pairs are gathered as 32-bit
  // words and weighted with the 16-bit pair (4096 - f, f), which gives
  // s[i] + ((s[i + 1] - s[i]) * f >> 12) exactly. The weights come from the low 16 bits
  // of the positions, kept per pair in `low` (f for the odd lane, 4096 - f for the even
  // one: ~f + 4097).
  if (n >= 4) {
    const uint16_t p = static_cast<uint16_t>(pos);
    const uint16_t u = static_cast<uint16_t>(inc);
    auto lanes = [](uint16_t a, uint16_t b, uint16_t c, uint16_t e) {
      return _mm_setr_epi16(static_cast<int16_t>(a), static_cast<int16_t>(a), static_cast<int16_t>(b),
                            static_cast<int16_t>(b), static_cast<int16_t>(c), static_cast<int16_t>(c),
                            static_cast<int16_t>(e), static_cast<int16_t>(e));
    };
    __m128i low0 = lanes(p, static_cast<uint16_t>(p + u), static_cast<uint16_t>(p + 2 * u),
                         static_cast<uint16_t>(p + 3 * u));
    __m128i low1 = _mm_add_epi16(low0, _mm_set1_epi16(static_cast<int16_t>(4 * u)));
    const __m128i step = _mm_set1_epi16(static_cast<int16_t>(8 * u));
    const __m128i mask = _mm_set1_epi16(0x0FFF);
    const __m128i flip = _mm_set1_epi32(0x0000FFFF);
    const __m128i bias = _mm_set1_epi32(4097);
    auto weights = [&](__m128i low) { return _mm_add_epi16(_mm_xor_si128(_mm_and_si128(low, mask), flip), bias); };
    auto gather4 = [&](int64_t at) {
      const __m128i a0 = load_pair(d, at);
      const __m128i a1 = load_pair(d, at + inc);
      const __m128i a2 = load_pair(d, at + 2 * static_cast<int64_t>(inc));
      const __m128i a3 = load_pair(d, at + 3 * static_cast<int64_t>(inc));
      return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(a2, a3));
    };
    const int64_t inc4 = 4 * static_cast<int64_t>(inc);
    for (; k + 8 <= n; k += 8) {
      const __m128i s0 = _mm_srai_epi32(_mm_madd_epi16(gather4(pos), weights(low0)), 12);
      const __m128i s1 = _mm_srai_epi32(_mm_madd_epi16(gather4(pos + inc4), weights(low1)), 12);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(s0, s1));
      low0 = _mm_add_epi16(low0, step);
      low1 = _mm_add_epi16(low1, step);
      pos += 2 * inc4;
    }
    if (k + 4 <= n) {
      const __m128i s0 = _mm_srai_epi32(_mm_madd_epi16(gather4(pos), weights(low0)), 12);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(s0, s0));
      pos += inc4;
      k += 4;
    }
  }
  for (; k < n; ++k, pos += inc) out[k] = interpolate_one(d, pos);
}
#endif

}  // namespace kernel

namespace {

// Reflects a ping-pong position at the loop ends until it lies inside the loop; the
// first reflection happens when pos is at or beyond an end. Pairs of reflections that
// leave it outside are skipped arithmetically (same result as reflecting one by one).
void fold_pingpong(int64_t& pos, int32_t& inc, int64_t start, int64_t end) {
  const int64_t twice = 2 * (end - start);
  if (pos >= end) {
    const int64_t d = pos - end;
    if (d > twice) pos -= ((d - 1) / twice) * twice;
    pos = 2 * end - pos;
    inc = -inc;
    if (pos < start) {
      pos = 2 * start - pos;
      inc = -inc;
    }
  } else if (pos <= start) {
    const int64_t d = start - pos;
    if (d > twice) pos += ((d - 1) / twice) * twice;
    pos = 2 * start - pos;
    inc = -inc;
    if (pos > end) {
      pos = 2 * end - pos;
      inc = -inc;
    }
  }
}

LoopMode loop_mode(Voice& v) {
  const Sample& s = *v.sample;
  if (!(s.modes & MODE_LOOP) || s.loopEnd <= s.loopStart) return LoopMode::None;
  // Without an envelope a released voice plays out past the loop.
  if (!(s.modes & MODE_ENVELOPE) && !(v.state & (VoicePlaying | VoiceHeld))) return LoopMode::None;
  if (s.modes & MODE_PINGPONG) {
    v.cacheEntry = nullptr;
    return LoopMode::PingPong;
  }
  return LoopMode::Forward;
}

void store_position(Voice& v, int64_t pos) {
  v.position = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, INT32_MAX));
}

// Up to `want` samples on the plain path (vibrato false) or the vibrato path, in the
// given loop mode; returns how many are usable. A voice that reaches the end of its
// data becomes Free, and the last sample produced is not used.
int32_t produce(Voice& v, LoopMode mode, bool vibrato, int16_t* out, int32_t want) {
  const Sample& s = *v.sample;
  const int16_t* d = s.data;
  const int64_t last = s.dataLength >> 12;
  int64_t pos = v.position;
  int32_t inc = v.increment != 0 ? v.increment : 1;
  int32_t made = 0;

  auto next_vibrato_step = [&] {
    if (!vibrato || v.vibratoCounter > 0) return;
    v.vibratoCounter = v.vibratoControlRatio;
    v.increment = inc;
    inc = vibrato_increment(v, inc < 0);
    if (inc == 0) inc = 1;
  };
  // The length of the next span: its natural length, cut by what is still wanted and
  // by the end of the vibrato step.
  auto span_length = [&](int64_t natural) {
    int64_t n = std::min<int64_t>(natural, want - made);
    if (vibrato) n = std::min<int64_t>(n, v.vibratoCounter);
    return static_cast<int32_t>(std::max<int64_t>(n, 1));
  };
  auto emit = [&](int32_t step, int32_t n) {
    pos = interpolate_span(d, last, pos, step, out + made, n);
    made += n;
    if (vibrato) v.vibratoCounter -= n;
  };

  switch (mode) {
    case LoopMode::None: {
      const int64_t end = s.dataLength;
      while (made < want) {
        if (pos >= end) {
          voice_free(v);
          return std::max(made - 1, 0);
        }
        next_vibrato_step();
        const int32_t step = inc < 0 ? -inc : inc;
        emit(step, span_length((end - pos) / step + 1));
        if (pos >= end) {
          voice_free(v);
          v.increment = inc;
          store_position(v, end);
          return made - 1;
        }
      }
      break;
    }
    case LoopMode::Forward: {
      const int64_t start = s.loopStart;
      const int64_t end = s.loopEnd;
      const int64_t length = end - start;
      // From `joint` on, a position's right neighbour lies at or past the loop end: it
      // is taken from where the loop goes on, at its start, so the loop joins without
      // a step. Only these few positions of a pass are computed one by one.
      const int64_t joint = (((end + 0xFFF) >> 12) - 1) << 12;
      while (made < want) {
        next_vibrato_step();
        const int32_t step = inc < 0 ? -inc : inc;
        if (pos >= end) pos = start + (pos - start) % length;
        if (pos < joint) {
          emit(step, span_length((joint - 1 - pos) / step + 1));
          continue;
        }
        const int32_t n = span_length((end - pos) / step + 1);
        for (int32_t k = 0; k < n; ++k, pos += step) out[made + k] = interpolate_across_loop(d, last, pos, start, end);
        made += n;
        if (vibrato) v.vibratoCounter -= n;
      }
      if (pos >= end) pos = start + (pos - start) % length;
      break;
    }
    case LoopMode::PingPong: {
      const int64_t start = s.loopStart;
      const int64_t end = s.loopEnd;
      while (made < want) {
        next_vibrato_step();
        if (inc > 0 && pos <= start) {
          emit(inc, span_length((start - pos) / inc + 1));  // before the loop: no reflection
          continue;
        }
        if ((inc > 0 && pos > end) || (inc < 0 && pos < start)) fold_pingpong(pos, inc, start, end);
        const int64_t bound = inc > 0 ? end : start;
        emit(inc, span_length((bound - pos) / inc + 1));
        fold_pingpong(pos, inc, start, end);
      }
      if (inc > 0 && pos > end) fold_pingpong(pos, inc, start, end);
      break;
    }
  }
  v.increment = inc;
  store_position(v, pos);
  return made;
}

// A cached Sample at increment 4096: whole samples are copied.
int32_t copy_whole(Voice& v, LoopMode mode, int16_t* out, int32_t want) {
  const Sample& s = *v.sample;
  int64_t index = v.position >> 12;
  if (mode == LoopMode::None) {
    const int64_t left = std::max<int64_t>((s.dataLength >> 12) - index, 0);
    if (want < left) {
      std::memcpy(out, s.data + index, sizeof(int16_t) * want);
      store_position(v, (index + want) << 12);
      return want;
    }
    std::memcpy(out, s.data + index, sizeof(int16_t) * left);
    store_position(v, (index + left) << 12);
    voice_free(v);
    return static_cast<int32_t>(left);
  }
  const int64_t end = s.loopEnd >> 12;
  const int64_t length = (s.loopEnd - s.loopStart) >> 12;
  int32_t made = 0;
  while (made < want) {
    if (index >= end) index = end - length + (index - end) % length;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(end - index, want - made));
    std::memcpy(out + made, s.data + index, sizeof(int16_t) * n);
    made += n;
    index += n;
  }
  if (index >= end) index = end - length + (index - end) % length;
  store_position(v, index << 12);
  return made;
}

// One portamento step; the result is the voice's portaControlRatio (0: glide over).
int32_t portamento_step(Voice& v) {
  int32_t d = v.portaStep;
  if (v.portaPitch < 0) {
    d = std::min(d, -v.portaPitch);
    v.portaPitch += d;
  } else {
    v.portaPitch -= std::min(d, v.portaPitch);
  }
  if (v.portaPitch == 0) v.portaControlRatio = 0;
  voice_set_pitch(v);
  return v.portaControlRatio;
}

int32_t portamento_path(Voice& v, LoopMode mode, int16_t* buffer, int32_t count) {
  v.cacheEntry = nullptr;
  int32_t fill = 0;
  while (fill < count) {
    if (v.portaCounter <= 0) {
      const int32_t ratio = portamento_step(v);
      if (ratio == 0) {
        fill += produce(v, mode, v.vibratoControlRatio != 0, buffer + fill, count - fill);
        break;
      }
      v.portaCounter = ratio;
    }
    const int32_t n = std::min(count - fill, v.portaCounter);
    fill += produce(v, mode, v.vibratoControlRatio != 0, buffer + fill, n);
    if (v.state == VoiceFree) break;
    v.portaCounter -= n;
  }
  return fill;
}

}  // namespace

int64_t interpolate_span(const int16_t* d, int64_t last, int64_t pos, int32_t inc, int16_t* out, int32_t n) {
  if (n <= 0) return pos;
  const int64_t edge = last << 12;  // from here on the right neighbour lies past the data
  const int64_t step = inc;
  if (inc >= 0) {
    const int64_t final_pos = pos + (n - 1) * step;
    int32_t tail = 0;
    if (final_pos >= edge) tail = inc == 0 ? n : static_cast<int32_t>(std::min<int64_t>(n, (final_pos - edge) / inc + 1));
    kernels().interpolate(d, pos, inc, out, n - tail);
    for (int32_t k = n - tail; k < n; ++k) out[k] = interpolate_guarded(d, last, pos + k * step);
  } else {
    int32_t head = 0;
    if (pos >= edge) head = static_cast<int32_t>(std::min<int64_t>(n, (pos - edge) / -step + 1));
    for (int32_t k = 0; k < head; ++k) out[k] = interpolate_guarded(d, last, pos + k * step);
    kernels().interpolate(d, pos + head * step, inc, out + head, n - head);
  }
  return pos + n * step;
}

const int16_t* voice_resample(Voice& v, int32_t& count, bool pieces) {
  count = std::clamp(count, 0, kResampleBufferSize);
  // The engine's buffer, for the paths that do not hand out the sample's own data.
  auto buffer = [] { return engine().resampleBuffer; };
  if (count == 0) return buffer();
  const Sample& s = *v.sample;

  if (s.sampleRate == 0) {
    // Pre-resampled: the data are already at the output rate.
    const int64_t index = v.position >> 12;
    const int64_t left = (s.dataLength >> 12) - index;
    if (count < left) {
      store_position(v, static_cast<int64_t>(v.position) + (static_cast<int64_t>(count) << 12));
      return s.data + index;
    }
    voice_free(v);
    if (left <= 0) {
      count = 0;
      return buffer();
    }
    count = static_cast<int32_t>(left);
    return s.data + index;
  }

  const LoopMode mode = loop_mode(v);
  int16_t* out = nullptr;
  if (v.portaControlRatio != 0) {
    out = buffer();
    count = portamento_path(v, mode, out, count);
  } else if (v.vibratoControlRatio != 0) {
    out = buffer();
    count = produce(v, mode, true, out, count);
  } else if (v.cacheEntry != nullptr && v.increment == 4096 && mode != LoopMode::PingPong &&
             (mode == LoopMode::None || ((s.loopEnd - s.loopStart) >> 12) > 0)) {
    // A span that neither wraps nor ends is the cached data itself.
    const int64_t index = v.position >> 12;
    const int64_t limit = (mode == LoopMode::None ? s.dataLength : s.loopEnd) >> 12;
    if (index >= 0 && index + count < limit) {
      store_position(v, (index + count) << 12);
      return s.data + index;
    }
    if (pieces && mode == LoopMode::Forward && index >= 0 && index < limit) {
      // Up to the loop end in place; the position wraps back to the loop for the next piece.
      count = static_cast<int32_t>(limit - index);
      store_position(v, (limit - ((s.loopEnd - s.loopStart) >> 12)) << 12);
      return s.data + index;
    }
    out = buffer();
    count = copy_whole(v, mode, out, count);
  } else {
    out = buffer();
    count = produce(v, mode, false, out, count);
  }
  return out;
}

int32_t vibrato_increment(Voice& v, bool backwards) {
  if (v.vibratoDelay > 0) {
    v.vibratoDelay -= v.vibratoControlRatio;
    if (v.vibratoDelay > 0) return v.increment;
  }
  v.vibratoPhase = (v.vibratoPhase + 1) & 63;
  const int32_t p = v.vibratoPhase;
  const int32_t slot = p < 16 ? 15 - p : (p > 47 ? 79 - p : p - 16);
  if (v.vibratoIncrements[slot] != 0) return backwards ? -v.vibratoIncrements[slot] : v.vibratoIncrements[slot];

  int64_t depth = static_cast<int64_t>(std::max(v.vibratoDepth, v.modulationDepth)) * 128;
  if (v.vibratoSweepStep != 0 && v.modulationDepth == 0) {
    const int64_t position = std::max<int64_t>(static_cast<int64_t>(v.vibratoSweepPosition) + v.vibratoSweepStep, 0);
    v.vibratoSweepPosition = static_cast<int32_t>(std::min<int64_t>(position, 65536));
    if (position >= 65536) {
      v.vibratoSweepStep = 0;  // full depth from now on
    } else {
      depth = (depth * position) >> 16;
    }
  }
  const double bend = sine(p * 16) * static_cast<double>(depth);
  const int32_t pb = static_cast<int32_t>(std::clamp(bend, -double(kMaxPitchOffset), double(kMaxPitchOffset)));

  const Sample& s = *v.sample;
  const EngineTables& t = tables();
  double a = static_cast<double>(s.sampleRate) * v.frequency /
             (static_cast<double>(std::max(s.rootFreq, 1)) * common::output_rate()) * 4096.0;
  if (pb >= 0) {
    a *= t.fineBend[(pb >> 5) & 255] * t.coarseBend[pb >> 13];
  } else {
    a /= t.fineBend[((-pb) >> 5) & 255] * t.coarseBend[(-pb) >> 13];
  }
  a += 0.5;
  const int32_t inc = saturate_increment(a);
  if (v.vibratoSweepStep == 0 || v.modulationDepth != 0) v.vibratoIncrements[slot] = inc;
  return backwards ? -inc : inc;
}

}  // namespace melvanor::synth
