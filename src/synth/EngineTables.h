#pragma once
// The engine's numeric tables, built once by init_engine_tables() (engine_init calls it).
#include <cstdint>

namespace melvanor::synth {

struct EngineTables {
  double fineBend[256];  // 2^(i / 3072): 1/8192-semitone steps within a semitone, in 32s
  double coarseBend[128];  // 2^(i / 12): whole semitones
  double volume[128];      // 2^(6 (i - 127) / 127): envelope volume >> 23 to a gain
  double quarterSine[257];  // sin(i pi / 512)
  // The whole cycle unfolded from the quarter: for x = 256 q + i, quarterSine[i],
  // quarterSine[256 - i], -quarterSine[i], -quarterSine[256 - i] for q = 0..3.
  double sine[1024];
  double parameterTime[128];  // 2^((i - 64) / 12) to four decimals (NRPN times)
};

extern EngineTables g_engine_tables;
inline const EngineTables& tables() { return g_engine_tables; }
void init_engine_tables();

// One full cycle is 1024 steps of x.
inline double sine(int32_t x) { return g_engine_tables.sine[static_cast<uint32_t>(x) & 1023u]; }

// Pitch offsets (1/8192 semitone) are limited to what the bend tables cover.
constexpr int32_t kMaxPitchOffset = 128 * 8192 - 1;

// The frequency factor of a pitch offset t in 1/8192 semitone (t limited to the tables).
double pitch_factor(int32_t t);

}  // namespace melvanor::synth
