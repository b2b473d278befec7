#pragma once
// The configuration reader: files (found along the search path, possibly compressed or
// archive members) and texts (-x). Each reading has its own name, line number, error
// count and current bank; progbase, the banks, maps, search path and SoundFont list it
// changes stay changed for the run.
#include <cstdint>

namespace melvanor::driver {

// Nested "source" readings deeper than this are taken for a loop.
constexpr int32_t kMaxSourceDepth = 50;
// A reading is given up after this many errors.
constexpr int32_t kMaxConfigurationErrors = 10;

// 0 when everything was read without error; 1 when opening failed, a line had an
// error or the reading was given up; 2 when the "source" nesting limit was exceeded
// anywhere inside (every enclosing reading then returns 2 as well).
int32_t load_configuration(const char* name_or_text, int32_t is_text);

// -c: reads the file at once. While another configuration is being read (an "opt c"
// line) the nesting depth is raised as for "source", so a file naming itself this way
// ends with the source-loop result instead of recursing without bound.
int32_t load_configuration_from_option(const char* name);

}  // namespace melvanor::driver
