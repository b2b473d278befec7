#pragma once
// The GUS patch loader and its cache of loaded patches.
//
// Every Instrument this loader returns is of kind 0 and belongs to the PatchCache: it
// lives until clear_patch_cache (which keeps the default instrument), so callers never
// free it themselves.
#include <cstdint>

#include "instruments/Instrument.h"

namespace melvanor::io {
struct OpenFile;
}

namespace melvanor::instruments {

// Option values as in the ProgramSlot after defaulting; display_name may be none.
Instrument* load_patch_file(const char* name, int32_t pan, int32_t amp, int32_t note, int32_t strip_loop,
                            int32_t strip_envelope, int32_t strip_tail, const char* display_name);
// Frees every cached patch except the default instrument.
void clear_patch_cache();

// The six load options; they are also the cache key together with the name.
struct PatchOptions {
  int32_t pan = -1;             // -1: from the patch, else 0..127
  int32_t amp = -1;             // -1: automatic volume compensation, else percent
  int32_t note = -1;            // -1: none, else the fixed note
  int32_t strip_loop = -1;      // 1: strip, else keep
  int32_t strip_envelope = -1;  // 1: strip, 0: keep, else decide from the patch
  int32_t strip_tail = -1;      // 1: strip
  bool operator==(const PatchOptions&) const = default;
};

// Reads one patch from an open stream positioned at its first byte and converts it;
// none (after the error message) when the bytes are not a usable patch. The result is
// not cached: the caller owns it (free_instrument). load_patch_file and the fuzz
// target use it.
Instrument* read_patch(io::OpenFile& file, const char* name, const PatchOptions& options);

}  // namespace melvanor::instruments
