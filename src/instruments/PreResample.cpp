#include "instruments/PreResample.h"

#include <algorithm>
#include <cstdint>

#include "common/Memory.h"
#include "common/Message.h"
#include "common/OutputMode.h"

namespace melvanor::instruments {

namespace {

constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// A conversion may make the data at most this many times longer (eight octaves below
// the recorded pitch at equal rates). Real samples stay far below it; beyond it rates
// or root frequencies are nonsense, and a file of a few points could make the loader
// compute and keep a megabyte for each of its samples.
constexpr int64_t kMaxStretch = 256;

inline int16_t clip16(double y) { return static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0)); }

}  // namespace

bool pre_resample(Sample& s) {
  const int32_t note = s.fixedNote;
  const int32_t rate = common::output_rate();
  if (note <= 0 || (s.modes & MODE_LOOP) || s.data == nullptr) return false;
  if (s.sampleRate < 1 || s.rootFreq < 1 || rate < 1) return false;
  const int64_t points = s.dataLength >> kFractionBits;  // s.data[points] is the extra zero
  if (points < 1) return false;

  const double a = static_cast<double>(s.sampleRate) * note_frequency[note] /
                   (static_cast<double>(s.rootFreq) * static_cast<double>(rate));
  const double new_length = static_cast<double>(s.dataLength) / a;
  // The count - 1 divisor and the 20.12 limit: too short or too long results keep the
  // sample as it is.
  if (!(a > 0.0) || !(new_length < static_cast<double>(static_cast<int64_t>(kMaxSamplePoints + 1) << kFractionBits))) {
    return false;
  }
  const int64_t length = static_cast<int64_t>(new_length);
  const int64_t count = length >> kFractionBits;
  if (count < 2 || count > kMaxStretch * points) return false;

  common::message(common::MessageKind::Info, common::MessageLevel::Debug, " * pre-resampling for note %d (%s%d)",
                    note, kNoteNames[note % 12], (note & 127) / 12);

  const int16_t* src = s.data;
  auto at = [&](int64_t i) -> int32_t { return i < 0 ? src[0] : (i <= points ? src[i] : 0); };
  const int64_t step = (static_cast<int64_t>(s.dataLength) - 4096) / (count - 1);

  // count points and the zero point after them.
  auto* out = static_cast<int16_t*>(common::guarded_alloc(static_cast<size_t>(count + 1) * sizeof(int16_t)));
  int64_t w = 0;
  if (count != 2) out[w++] = src[0];
  for (int64_t k = 1; k <= count - 3; ++k) {
    const int64_t pos = k * step;
    const int64_t i = pos >> kFractionBits;
    const double x = static_cast<double>(pos & 0xFFF) / 4096.0;
    const int32_t p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const double A = 3.0 * (p1 - p2) + p3 - p0;
    const double B = 3.0 * (p0 - 2 * p1 + p2);
    const double C = 6.0 * p2 - 3.0 * p1 - 2.0 * p0 - p3;
    out[w++] = clip16(static_cast<double>(p1) + (x / 6.0) * ((A * x + B) * x + C));
  }
  const int64_t last = (count - 2) * step;
  const int64_t i = last >> kFractionBits;
  const int32_t f = static_cast<int32_t>(last & 0xFFF);
  int32_t v = f == 0 ? at(i) : at(i) + (((at(i + 1) - at(i)) * f) >> kFractionBits);
  out[w++] = static_cast<int16_t>(v);
  out[w++] = static_cast<int16_t>(v / 2);
  // The quarter of it would fall on the point after the data, which must be zero (and
  // is never played).
  out[w] = 0;

  s.dataLength = static_cast<int32_t>(length);
  s.loopStart = static_cast<int32_t>(std::clamp(s.loopStart / a, 0.0, static_cast<double>(length)));
  s.loopEnd = static_cast<int32_t>(std::clamp(s.loopEnd / a, 0.0, static_cast<double>(length)));
  if (s.ownsData) common::guarded_free(s.data);
  s.data = out;
  s.ownsData = 1;
  s.sampleRate = 0;
  return true;
}

}  // namespace melvanor::instruments
