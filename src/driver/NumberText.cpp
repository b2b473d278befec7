#include "driver/NumberText.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace melvanor::driver {

int64_t decimal_int64(const char* text) {
  if (text == nullptr) return 0;
  // strtoll saturates at the int64 limits (setting ERANGE) where atoi would overflow.
  return std::strtoll(text, nullptr, 10);
}

int32_t decimal_int32(const char* text) { return saturate_int32(decimal_int64(text)); }

double decimal_double(const char* text) {
  if (text == nullptr) return 0.0;
  return std::strtod(text, nullptr);
}

bool begins_with_digit(const char* text) { return text != nullptr && *text >= '0' && *text <= '9'; }

}  // namespace melvanor::driver
