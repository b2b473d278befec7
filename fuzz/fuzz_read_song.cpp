// Fuzz target: any bytes through read_song (the Standard MIDI File reader, the
// system-exclusive interpreter and the conversion pass).
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "io/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace melvanor;
  static fuzzing::SilentInterface ui(4);  // shows no message, formats every one
  common::set_current_interface(&ui);
  io::UrlPtr url = io::open_memory_url(data, static_cast<int64_t>(size), false);
  if (!url) return 0;
  fuzzing::read_song_checked(*url, "fuzz.mid");
  io::close_url(url);
  return 0;
}
