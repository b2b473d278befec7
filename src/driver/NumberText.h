#pragma once
// Decimal numbers in option arguments and configuration words, read the way the C
// library's atoi and atof read them (leading blanks and a sign allowed, reading stops
// at the first character that does not fit, no digits give 0), but never overflowing:
// values beyond the int32 range saturate at its limits.
#include <cstdint>

#include "common/Saturate.h"

namespace melvanor::driver {

int64_t decimal_int64(const char* text);  // saturates at the int64 limits
int32_t decimal_int32(const char* text);  // saturates at the int32 limits
double decimal_double(const char* text);
// Saturating conversions: out-of-range values go to the nearest limit, NaN to 0.
using common::saturate_int32;
// True when the text begins with a decimal digit.
bool begins_with_digit(const char* text);

}  // namespace melvanor::driver
