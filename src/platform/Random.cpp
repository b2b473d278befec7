#include "platform/Random.h"

#include "platform/Clock.h"

namespace melvanor::platform {

namespace {
// A private linear congruential generator with 15-bit results (0..32767).
uint32_t g_state = 1;

uint32_t next_value() {
  g_state = g_state * 1103515245u + 12345u;
  return (g_state >> 16) & 0x7FFFu;
}
}  // namespace

int32_t random_number(int32_t n) {
  if (n < 0) {
    g_state = n == -1 ? tick_count_ms() : static_cast<uint32_t>(-static_cast<int64_t>(n));
    return n;
  }
  return static_cast<int32_t>((static_cast<int64_t>(next_value()) * n) >> 15);
}

}  // namespace melvanor::platform
