#pragma once
#include <cstdint>

namespace melvanor::common {

// The name of a MIDI manufacturer id; none for 0 and ids not in the table.
const char* manufacturer_name(int32_t id);

}  // namespace melvanor::common
