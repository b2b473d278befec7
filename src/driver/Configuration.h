#pragma once
// The configuration reader: files (found along the search path) and texts.
#include <cstdint>

namespace melvanor::driver {

// 0 on success, 1 on errors, 2 when reading had to give up (source loop, open failure).
int32_t load_configuration(const char* name_or_text, int32_t is_text);

}  // namespace melvanor::driver
