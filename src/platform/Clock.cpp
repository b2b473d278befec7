/*
 * Millisecond time from the steady clock, so changes to the system time don't disturb it.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace melvanor::platform {

uint32_t tick_count_ms() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

double elapsed_seconds() {
  static bool started = false;
  static uint32_t base = 0;
  if (!started) {
    started = true;
    base = tick_count_ms();
    return 0.0;
  }
  // Unsigned subtraction survives one wrap: base 0xFFFFFFF0 and tick 0x10 give 32 ms, or 0.032.
  return static_cast<uint32_t>(tick_count_ms() - base) * 0.001;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace melvanor::platform
