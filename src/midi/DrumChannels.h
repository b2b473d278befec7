#pragma once
// The song reader's working drum-channel mask and locked mask of the 32 channels,
// loaded from the song's SongInfo (drumChannels, fixedDrumChannels) when it is read and
// changed by the conversion pass (drum parts, XG bank selects). The engine keeps its
// own masks, loaded from the same SongInfo when the song starts.
#include <cstdint>

namespace melvanor::midi {

// Bit c: channel c plays drums.
uint32_t& drum_channel_mask();
// Bit c: the drum setting of channel c may not be changed by the song.
uint32_t& locked_channel_mask();

inline bool is_drum_channel(int32_t channel) {
  return channel >= 0 && channel < 32 && ((drum_channel_mask() >> channel) & 1u) != 0;
}
inline bool is_locked_channel(int32_t channel) {
  return channel >= 0 && channel < 32 && ((locked_channel_mask() >> channel) & 1u) != 0;
}

// The working mask as the last conversion pass began on the song's events: the song's
// drum channels with the drum setting of the channels folded onto others. The event
// listing starts each song from it, as the reader's instrument marking did.
uint32_t& start_drum_channel_mask();

// Makes channel c a drum or a melodic channel unless its drum setting is locked;
// channels outside 0..31 are ignored.
void set_drum_bit(int32_t channel, bool drum);

}  // namespace melvanor::midi
