#pragma once
#include <cstdint>

namespace melvanor::platform {

// Monotonic millisecond tick count, wrapping as an unsigned 32-bit value.
uint32_t tick_count_ms();
// 0.0 on the first call; afterwards the seconds since that first call.
double elapsed_seconds();
// Sleeps for `ms` milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace melvanor::platform
