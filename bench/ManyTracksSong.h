#pragma once
// A generated Standard MIDI File of very many tracks: format 1, `tracks` tracks (at
// most 65535) of `notes` drum strokes each on channel 10, all within the first beat
// and interleaved across the tracks, so that reading must merge every track into the
// events of all the tracks before it.
#include <cstdint>
#include <vector>

#include "BenchSupport.h"

namespace melvanor::bench {

inline std::vector<uint8_t> many_tracks_song(int32_t tracks, int32_t notes) {
  std::vector<uint8_t> out = smf_header(1, static_cast<uint32_t>(tracks), 480);
  for (int32_t t = 0; t < tracks; ++t) {
    std::vector<uint8_t> data;
    uint32_t tick = 0;
    for (int32_t i = 0; i < notes; ++i) {
      // Track t strikes at t mod 40 + 50 i ticks: every track covers the same ticks.
      const uint32_t at = static_cast<uint32_t>(t % 40 + 50 * i) % 480;
      put_vlq(data, at >= tick ? at - tick : 0);
      tick = at >= tick ? at : tick;
      if (i == 0) data.push_back(0x99);  // note-on, channel 10; running status after it
      data.push_back(static_cast<uint8_t>(35 + (t + i) % 46));
      data.push_back(100);
    }
    data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
    put_track(out, data);
  }
  return out;
}

}  // namespace melvanor::bench
