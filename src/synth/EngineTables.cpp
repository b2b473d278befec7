/*
 * Fills the shared pitch, volume, sine and time tables on the first call, and combines the two
 * bend tables into a frequency factor.
 */
#include "synth/EngineTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace melvanor::synth {

EngineTables g_engine_tables;

namespace {
bool g_built = false;
}  // namespace

void init_engine_tables() {
  if (g_built) return;
  for (int32_t i = 0; i < 256; ++i) g_engine_tables.fineBend[i] = std::pow(2.0, i / 3072.0);
  for (int32_t i = 0; i < 128; ++i) g_engine_tables.coarseBend[i] = std::pow(2.0, i / 12.0);
  for (int32_t i = 0; i < 128; ++i) g_engine_tables.volume[i] = std::pow(2.0, 6.0 * (i - 127) / 127.0);
  for (int32_t i = 0; i <= 256; ++i) g_engine_tables.quarterSine[i] = std::sin(i * std::numbers::pi / 512.0);
  for (int32_t x = 0; x < 1024; ++x) {
    const int32_t i = x & 255;
    const double* q = g_engine_tables.quarterSine;
    switch (x >> 8) {
      case 0: g_engine_tables.sine[x] = q[i]; break;
      // The falling quarter reads backwards from entry 256, the peak of 1.0, which is why
      // quarterSine has 257 entries.
      case 1: g_engine_tables.sine[x] = q[256 - i]; break;
      case 2: g_engine_tables.sine[x] = -q[i]; break;
      default: g_engine_tables.sine[x] = -q[256 - i]; break;
    }
  }
  for (int32_t i = 0; i < 128; ++i) {
    g_engine_tables.parameterTime[i] = std::round(std::pow(2.0, (i - 64) / 12.0) * 10000.0) / 10000.0;
  }
  g_built = true;
}

double pitch_factor(int32_t t) {
  t = std::clamp(t, -kMaxPitchOffset, kMaxPitchOffset);
  const EngineTables& tb = tables();
  // For t = 20480 (2.5 semitones), t >> 13 is 2 and (t >> 5) & 255 is 128, giving 2^(2/12) *
  // 2^(128/3072). Negative offsets use the reciprocal, so no negative index arises.
  if (t >= 0) return tb.fineBend[(t >> 5) & 255] * tb.coarseBend[t >> 13];
  const int32_t u = -t;
  return 1.0 / (tb.coarseBend[u >> 13] * tb.fineBend[(u >> 5) & 255]);
}

}  // namespace melvanor::synth
