// Fuzz target: Recomposer songs of both generations through read_song (the reader,
// the exclusive messages it builds and the conversion pass). The first byte chooses
// the generation (bit 1), the kind named by the file name (bits 0..1) and the -Et
// switch (bit 2); the rest follows the generation's identification.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/Settings.h"
#include "io/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace melvanor;
  // Level 3: every header and track message is formatted; the per-event traces of
  // level 4 would only slow the long expansions down.
  static fuzzing::SilentInterface ui(3);
  common::set_current_interface(&ui);
  if (size < 1) return 0;
  static const char* const kNames[] = {"fuzz.rcp", "fuzz.r36", "fuzz.g18", "fuzz.g36"};
  const char* name = kNames[data[0] & 3];
  const char* id = (data[0] & 2) != 0 ? "COME ON MUSIC RECOMPOSER RCP3.0" : "RCM-PC98V2.0(C)COME ON MUSIC";
  common::settings().trace_text_meta = (data[0] & 4) != 0;

  std::vector<uint8_t> song(id, id + std::strlen(id));
  song.insert(song.end(), data + 1, data + size);
  io::UrlPtr url = io::open_memory_url(song.data(), static_cast<int64_t>(song.size()), false);
  if (!url) return 0;
  fuzzing::read_song_checked(*url, name);
  io::close_url(url);
  return 0;
}
