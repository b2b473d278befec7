#pragma once
// Sending interface events: timed events (code bit 0x80) go through the trace queue
// when the current interface traces; all others reach the interface at once.
#include <cstdint>

namespace melvanor::synth {

void send_event(int32_t code, intptr_t value1 = 0, intptr_t value2 = 0, intptr_t value3 = 0,
                intptr_t value4 = 0);

}  // namespace melvanor::synth
