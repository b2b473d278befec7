// Arbitrary bytes as a SoundFont: read_sf_info over them, then the whole path of a
// configured SoundFont (indexing, and loading the instruments the file's presets
// name, before and after the patch files, with the filter switches and antialiasing
// on for every other input). Every instrument that loads must obey the sample
// invariant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/Settings.h"
#include "instruments/SoundFontBank.h"
#include "instruments/SoundFontReader.h"
#include "io/OpenFile.h"
#include "io/Url.h"

namespace {

using namespace melvanor;

// The input of the current run, opened by name through a stream kind of its own.
const uint8_t* g_data = nullptr;
size_t g_size = 0;
constexpr const char* kName = "fuzz:input.sf2";

io::UrlKind& input_kind() {
  static io::UrlKind kind{io::kUrlMemory, [](const char* name) { return std::strcmp(name, kName) == 0; }, nullptr,
                          [](const char*) { return io::open_memory_url(g_data, static_cast<int64_t>(g_size), false); }};
  return kind;
}

void check(const instruments::Instrument* instrument) {
  using namespace instruments;
  for (int32_t i = 0; i < instrument->sampleCount; ++i) {
    const Sample& s = instrument->samples[i];
    // Pre-resampled drum samples (rate 0) carry their own data at the output rate.
    const bool pre_resampled = s.sampleRate == 0 && s.fixedNote != 0 && !(s.modes & MODE_LOOP);
    const bool ok = s.dataLength >= 0 && (s.dataLength >> kFractionBits) <= kMaxSamplePoints && s.rootFreq >= 1 &&
                    (s.sampleRate >= 1 || pre_resampled) && s.data != nullptr &&
                    (pre_resampled || s.data[s.dataLength >> kFractionBits] == 0) &&
                    (!(s.modes & MODE_LOOP) || (0 <= s.loopStart && s.loopStart < s.loopEnd && s.loopEnd <= s.dataLength));
    if (!ok) {
      std::fprintf(stderr, "sample %d: length %d rate %d root %d loop %d..%d modes 0x%x\n", i, s.dataLength,
                   s.sampleRate, s.rootFreq, s.loopStart, s.loopEnd, s.modes);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::SilentInterface ui(4);  // format every message
  static bool registered = false;
  if (!registered) {
    io::register_url_kind(io::file_url_kind());
    io::register_url_kind(input_kind());
    registered = true;
  }
  common::set_current_interface(&ui);
  const bool switches = (size & 1) != 0;
  common::settings().control_ratio = 22;  // the output rate is 22050 without an output mode
  common::settings().antialiasing = switches;
  common::settings().fast_decay = switches;
  g_data = data;
  g_size = size;

  instruments::SoundFontInfo info;
  {
    io::OpenFile file{io::open_memory_url(data, static_cast<int64_t>(size), false)};
    instruments::read_sf_info(info, file, "fuzz.sf2");
  }

  instruments::register_soundfont(kName, -1, switches, switches, switches ? 150 : -1);
  instruments::index_soundfonts();
  // The instruments a song could ask for: the first presets of the file, drum kits
  // at the low end of each of their zones' key ranges.
  int32_t loads = 0;
  for (size_t p = 0; p + 1 < info.presets.size() && loads < 16; ++p) {
    const instruments::PresetHeader& h = info.presets[p];
    for (int32_t order = 0; order < 2; ++order) {
      if (h.bank == 128) {
        for (int32_t key : {0, 35, 36, 38, 42, 60}) {
          if (instruments::Instrument* i = instruments::load_soundfont_instrument(order, 128, h.preset, key)) {
            check(i);
            instruments::free_instrument(i);
          }
        }
      } else if (instruments::Instrument* i = instruments::load_soundfont_instrument(order, h.bank, h.preset, -1)) {
        check(i);
        instruments::free_instrument(i);
      }
      ++loads;
    }
    const char* file = nullptr;
    instruments::soundfont_preset_title(h.bank, h.preset, -1, &file);
  }
  instruments::free_soundfonts();
  instruments::free_sf_info(info);
  return 0;
}
