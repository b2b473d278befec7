#pragma once
// The simulated sound card (MELVANOR_AUDIO_DEVICE=simulated): it plays what it is given
// at real-time pace against the monotonic clock, through a buffer of 100 ms, and makes
// no sound. Machines without a sound card play through it, and tests inspect it: what
// it was opened for, what it played, and how it behaves when it refuses a format or
// loses its card.
#include <cstdint>
#include <vector>

#include "platform/WaveOut.h"

namespace melvanor::platform {

struct SimulatedCardSettings {
  bool present = true;             // false: no device (the count is 0)
  bool refuse_format = false;      // the query and the open refuse every format
  bool refuse_open = false;        // the query passes, opening for playing fails
  int64_t fail_after_frames = -1;  // the card is lost after this many frames (-1: never)
  bool record = false;             // keep the bytes played
};

struct SimulatedCardRecord {
  WaveFormat format;          // of the last open
  int32_t opens = 0;
  int32_t resets = 0;         // drops of buffered audio (a reset, an interrupted close)
  int32_t drains = 0;         // closes that played out the buffer
  int64_t frames = 0;         // frames taken into the buffer since the last configure
  std::vector<uint8_t> bytes; // those frames, with `record` on
};

// Replaces the settings and clears the record.
void configure_simulated_card(const SimulatedCardSettings& settings);
SimulatedCardRecord simulated_card_record();

}  // namespace melvanor::platform
