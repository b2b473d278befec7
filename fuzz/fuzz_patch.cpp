// Feeds arbitrary bytes to the GUS patch reader, once with automatic options and once
// with every option forced and antialiasing on. Any instrument it returns must obey
// the sample invariant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/Settings.h"
#include "instruments/PatchLoader.h"
#include "io/OpenFile.h"

namespace {

using namespace melvanor;

void check(const instruments::Instrument* instrument) {
  using namespace instruments;
  for (int32_t i = 0; i < instrument->sampleCount; ++i) {
    const Sample& s = instrument->samples[i];
    const bool ok = s.dataLength >= 0 && (s.dataLength >> kFractionBits) <= kMaxSamplePoints && s.rootFreq >= 1 &&
                    s.sampleRate >= 0 && s.data != nullptr &&
                    (!(s.modes & MODE_LOOP) || (0 <= s.loopStart && s.loopStart < s.loopEnd && s.loopEnd <= s.dataLength));
    if (!ok) std::abort();
  }
}

void run(const uint8_t* data, size_t size, const instruments::PatchOptions& options, bool antialiasing) {
  common::settings().antialiasing = antialiasing;
  io::OpenFilePtr file = io::open_text(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), 0);
  if (!file) return;
  instruments::Instrument* instrument = instruments::read_patch(*file, "fuzz.pat", options);
  io::file_close(file);
  if (instrument == nullptr) return;
  check(instrument);
  instruments::free_instrument(instrument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::SilentInterface ui(4);  // format every message
  common::set_current_interface(&ui);
  common::settings().control_ratio = 22;  // the output rate is 22050 without an output mode
  common::settings().fast_decay = (size & 1) != 0;
  common::settings().release_modification = static_cast<int32_t>(size % 5);

  run(data, size, instruments::PatchOptions{}, false);
  instruments::PatchOptions forced{100, 120, 60, 1, 1, 1};
  run(data, size, forced, true);
  return 0;
}
