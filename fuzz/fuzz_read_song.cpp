// Fuzz target: any bytes through read_song (the Standard MIDI File reader, the
// system-exclusive interpreter and the conversion pass).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "io/Url.h"
#include "midi/SongReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace melvanor;
  static fuzzing::SilentInterface ui(4);  // shows no message, formats every one
  common::set_current_interface(&ui);
  io::UrlPtr url = io::open_memory_url(data, static_cast<int64_t>(size), false);
  if (!url) return 0;
  int32_t count = 0;
  int32_t total = 0;
  midi::MidiEvent* events = midi::read_song(*url, "fuzz.mid", count, total);
  if (events != nullptr) {
    // The array ends with ME_EOT at the song's length, in time order.
    if (count < 1 || events[count - 1].type != midi::ME_EOT || events[count - 1].time != total) __builtin_trap();
    for (int32_t i = 1; i < count; ++i) {
      if (events[i].time < events[i - 1].time) __builtin_trap();
    }
    common::guarded_free(events);
  }
  io::close_url(url);
  return 0;
}
