#pragma once
// Shared by the fuzz targets: an interface that formats every message it is given and
// shows none, reading a stream to its end through both of its read paths, and reading
// a song with the checks every song must pass.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "io/Url.h"
#include "midi/MidiEvent.h"
#include "midi/SongReader.h"

namespace melvanor::fuzzing {

class SilentInterface : public common::InterfaceMode {
 public:
  explicit SilentInterface(int32_t level) : InterfaceMode("silent fuzz interface", 'z') { verbosity = level; }
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return common::CmdNone; }
  int32_t vmessage(common::MessageKind, common::MessageLevel, const char* format, va_list args) override {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);  // the formats are exercised too
    return 0;
  }
};

// Reads the stream to its end, alternating single bytes with reads of changing sizes
// (i * step % range + 2 bytes; `buffer` holds range + 1), so that the two paths refill
// apart. The bytes read.
inline int64_t read_alternating(io::URL& url, unsigned char* buffer, int64_t step, int64_t range) {
  int64_t total = 0;
  for (int64_t i = 0;; ++i) {
    const int64_t chunk = i * step % range + 2;
    const int64_t got = i % 3 == 0 ? (io::read_url_byte(url) == -1 ? 0 : 1) : io::read_url(url, buffer, chunk);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

// Reads the stream as the song `name` through read_song. A song read must be an event
// array in time order that ends with ME_EOT at the song's length.
inline void read_song_checked(io::URL& url, const char* name) {
  int32_t count = 0;
  int32_t total = 0;
  midi::MidiEvent* events = midi::read_song(url, name, count, total);
  if (events == nullptr) return;
  if (count < 1 || events[count - 1].type != midi::ME_EOT || events[count - 1].time != total)
    __builtin_trap();
  for (int32_t i = 1; i < count; ++i) {
    if (events[i].time < events[i - 1].time) __builtin_trap();
  }
  common::guarded_free(events);
}

}  // namespace melvanor::fuzzing
