/*
 * Keeps the three channel masks as shared globals handed out by reference. Writing through a
 * reference bypasses the locked mask, while set_drum_bit respects it and changes only the working
 * mask.
 */
#include "midi/DrumChannels.h"

namespace melvanor::midi {

namespace {
uint32_t g_drum_mask = 0;
uint32_t g_locked_mask = 0;
uint32_t g_start_mask = 0;
}  // namespace

uint32_t& drum_channel_mask() { return g_drum_mask; }
uint32_t& locked_channel_mask() { return g_locked_mask; }
uint32_t& start_drum_channel_mask() { return g_start_mask; }

void set_drum_bit(int32_t channel, bool drum) {
  if (channel < 0 || channel >= 32 || is_locked_channel(channel)) return;
  uint32_t bit = 1u << channel;
  if (drum) {
    g_drum_mask |= bit;
  } else {
    g_drum_mask &= ~bit;
  }
}

}  // namespace melvanor::midi
