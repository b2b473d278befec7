#pragma once
// Saturating conversions to int32: values beyond the range go to the nearest limit, NaN
// to 0, and doubles are truncated toward zero.
#include <cstdint>
#include <limits>

namespace melvanor::common {

constexpr int32_t saturate_int32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

constexpr int32_t saturate_int32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace melvanor::common
