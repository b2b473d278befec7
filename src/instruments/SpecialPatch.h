#pragma once
// Special patches made from the samples of music modules: one Sample each, built from
// 8-bit signed data and numbered as the song's set-patch events name them (1..255).
#include <cstdint>
#include <span>

#include "instruments/Instrument.h"

namespace melvanor::instruments {

// A module sample plays its data at this rate at note 108, so note 60, four octaves
// lower, plays 8363.375 points a second.
constexpr int32_t kModuleSampleRate = 133814;
constexpr int32_t kModuleRootNote = 108;

struct ModuleSample {
  const char* name = nullptr;     // printable; none or empty: the patch has no name
  std::span<const int8_t> data;  // one signed 8-bit value per point
  int32_t loop_start = 0;         // points
  int32_t loop_length = 0;        // points; 2 or fewer: no loop
};

// Replaces special patch `number` with the sample (16-bit data, value x 256). A loop
// that reaches past the data is clamped to it and an empty one plays once, each with
// a warning naming `file_name` and the sample as number - 1. None for a number outside
// 1..255.
SpecialPatch* install_module_sample(int32_t number, const ModuleSample& sample, const char* file_name);

}  // namespace melvanor::instruments
