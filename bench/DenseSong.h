#pragma once
// A generated Standard MIDI File for the reading benchmarks: format 1, a tempo track,
// then `tracks` tracks of notes on their own channels with running status (4 bytes an
// event), and a silent interface so that the reader's messages cost nothing.
#include <cstdint>
#include <vector>

#include "platform/InterfaceMode.h"

namespace melvanor::bench {

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// About `events` channel events in total.
inline std::vector<uint8_t> dense_song(int32_t events, int32_t tracks) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  out.push_back(static_cast<uint8_t>((tracks + 1) >> 8));
  out.push_back(static_cast<uint8_t>(tracks + 1));
  out.push_back(0x01);  // 480 ticks per quarter note
  out.push_back(0xE0);
  const std::vector<uint8_t> tempo_track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  put_be32(out, static_cast<uint32_t>(tempo_track.size()));
  out.insert(out.end(), tempo_track.begin(), tempo_track.end());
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
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

class SilentInterface : public platform::InterfaceMode {
 public:
  SilentInterface() : InterfaceMode("silent", 'S') {}
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return 0; }
  int32_t vmessage(platform::MessageKind, platform::MessageLevel, const char*, va_list) override { return 0; }
};

}  // namespace melvanor::bench
