#pragma once
// Shared helpers of the song-reader tests: an output mode that only sets the output
// rate, reading built song bytes into an event vector, and printing of MidiEvents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "common/Memory.h"
#include "common/OutputMode.h"
#include "fixtures/SmfBuilder.h"
#include "io/Url.h"
#include "midi/MidiEvent.h"
#include "midi/SongReader.h"
#include "support/CapturingInterface.h"

namespace melvanor::midi {

inline bool operator==(const MidiEvent& x, const MidiEvent& y) {
  return x.time == y.time && x.type == y.type && x.channel == y.channel && x.a == y.a && x.b == y.b;
}
inline void PrintTo(const MidiEvent& e, std::ostream* os) {
  *os << "{" << e.time << ", " << event_name(e.type) << ", ch " << int(e.channel) << ", " << int(e.a) << ", "
      << int(e.b) << "}";
}

}  // namespace melvanor::midi

namespace melvanor::testing {

// Installs an output mode of the given rate for the scope of a test.
class ScopedRate {
 public:
  explicit ScopedRate(int32_t rate) : mode_(rate), previous_(common::current_output_or_null()) {
    common::set_current_output(&mode_);
  }
  ~ScopedRate() { common::set_current_output(previous_); }

 private:
  class RateOnly : public common::OutputMode {
   public:
    explicit RateOnly(int32_t rate) : OutputMode("rate only", '#', rate, 0, 0, nullptr) {}
    int32_t event_handler(const midi::MidiEvent&) override { return 0; }
    int32_t open() override { return 0; }
    void close() override {}
    void output(int32_t*, int32_t) override {}
  };
  RateOnly mode_;
  common::OutputMode* previous_;
};

// A song name used by no other test, so that SongInfo records do not carry over.
inline std::string fresh_song_name(const char* stem = "song") {
  static int counter = 0;
  return std::string(stem) + "-" + std::to_string(++counter) + ".mid";
}

struct ReadSong {
  bool ok = false;
  std::vector<midi::MidiEvent> events;
  int32_t total = 0;
};

inline ReadSong read_bytes(const std::vector<uint8_t>& bytes, const std::string& name) {
  ReadSong result;
  io::UrlPtr url = io::open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
  int32_t count = 0;
  midi::MidiEvent* events = midi::read_song(*url, name.c_str(), count, result.total);
  io::close_url(url);
  if (events == nullptr) return result;
  result.ok = true;
  result.events.assign(events, events + count);
  common::guarded_free(events);
  return result;
}

inline ReadSong read_bytes(const SmfBuilder& song) { return read_bytes(song.bytes(), fresh_song_name()); }

// The events of the given types, in array order.
inline std::vector<midi::MidiEvent> only(const std::vector<midi::MidiEvent>& events,
                                        std::initializer_list<int> types) {
  std::vector<midi::MidiEvent> out;
  for (const auto& e : events) {
    if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e);
  }
  return out;
}

}  // namespace melvanor::testing
