#pragma once
// A generated Standard MIDI File for the reading benchmarks: format 1, a tempo track,
// then `tracks` tracks of notes on their own channels with running status (4 bytes an
// event). The benchmarks read it with BenchSupport.h's silent interface current.
#include <cstdint>
#include <vector>

#include "BenchSupport.h"

namespace melvanor::bench {

// About `events` channel events in total.
inline std::vector<uint8_t> dense_song(int32_t events, int32_t tracks) {
  std::vector<uint8_t> out = smf_header(1, static_cast<uint32_t>(tracks + 1), 480);
  // The tempo track: 500000 us a quarter note.
  put_track(out, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
  const int32_t per_track = events / tracks;
  for (int32_t t = 0; t < tracks; ++t) {
    std::vector<uint8_t> data = {0x00, static_cast<uint8_t>(0xC0 | (t & 15)), static_cast<uint8_t>(t * 5 & 127), 0x00,
                                 static_cast<uint8_t>(0x90 | (t & 15))};
    for (int32_t i = 0; i < per_track; ++i) {
      if (i > 0) data.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x1E : 0x00));  // delta
      data.push_back(static_cast<uint8_t>(36 + (i * 7 + t) % 60));
      data.push_back(i % 2 == 0 ? 100 : 0);  // note-on, then its note-off as velocity 0
    }
    data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
    put_track(out, data);
  }
  return out;
}

}  // namespace melvanor::bench
