#pragma once
// The GUS patch loader and its cache of loaded patches.
#include <cstdint>

#include "instruments/Instrument.h"

namespace melvanor::instruments {

// Option values as in the ProgramSlot after defaulting; display_name may be none.
Instrument* load_patch_file(const char* name, int32_t pan, int32_t amp, int32_t note, int32_t strip_loop,
                            int32_t strip_envelope, int32_t strip_tail, const char* display_name);
// Frees every cached patch except the default instrument.
void clear_patch_cache();

}  // namespace melvanor::instruments
