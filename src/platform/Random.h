#pragma once
#include <cstdint>

namespace melvanor::platform {

// n < 0 seeds the generator (-1: from the clock; otherwise with -n) and returns n;
// n >= 0 returns 0..n-1 from the next 15-bit generator value.
int32_t random_number(int32_t n);

}  // namespace melvanor::platform
