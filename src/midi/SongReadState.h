#pragma once
// Reader state of the song being read, shared by the song readers, the event list and
// the system-exclusive interpreter. list_init resets the per-song parts, begin_track
// the per-track parts.
#include <cstdint>

namespace melvanor::midi {

enum KaraokeState : int32_t {
  kKaraokeNone = 0,
  kKaraokeSeen = 1,     // "@KMIDI" in track 1
  kKaraokeReading = 2,  // in the karaoke track
  kKaraokeDone = 3,
};

constexpr int32_t kChorusTextBytes = 42;

struct SongReadState {
  const char* file_name = "";  // for messages
  int32_t format = 0;          // format of the file being read
  int32_t track = 0;
  int32_t port = 0;            // 0..15, reset at each track
  int32_t karaoke = kKaraokeNone;
  bool karaoke_title_known = false;
  int32_t chorus_text = 0;
  uint8_t chorus_data[kChorusTextBytes] = {};
  uint8_t portamento_low[256] = {};   // last controller 37 value per composed channel
  uint8_t portamento_high[256] = {};  // last controller 5 value
  bool wrd_active = false;
};

SongReadState& read_state();

}  // namespace melvanor::midi
