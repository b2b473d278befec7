// Fuzz target: any bytes read as a song named like a module (the module reader, then,
// when it is none, the other readers) and the conversion pass; every special patch it
// installs keeps the sample invariant.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "instruments/Instrument.h"
#include "instruments/ToneBank.h"
#include "io/Url.h"

namespace {

using namespace melvanor;

bool sample_is_sound(const instruments::Sample& s) {
  if (s.dataLength < 0 || (s.dataLength >> 12) > instruments::kMaxSamplePoints) return false;
  if (s.rootFreq < 1 || s.sampleRate < 1 || s.data == nullptr || s.data[s.dataLength >> 12] != 0) return false;
  if (s.modes & instruments::MODE_LOOP) {
    return s.loopStart >= 0 && s.loopStart < s.loopEnd && s.loopEnd <= s.dataLength;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::SilentInterface ui(4);  // shows no message, formats every one
  common::set_current_interface(&ui);
  io::UrlPtr url = io::open_memory_url(data, static_cast<int64_t>(size), false);
  if (!url) return 0;
  fuzzing::read_song_checked(*url, "fuzz.mod");
  for (int32_t n = 0; n < instruments::kSpecialPatches; ++n) {
    const instruments::SpecialPatch* patch = instruments::special_patch(n);
    if (patch == nullptr) continue;
    if (patch->instrument.sampleCount != 1 || !sample_is_sound(patch->instrument.samples[0])) __builtin_trap();
  }
  instruments::free_special_patches(-1);
  io::close_url(url);
  return 0;
}
