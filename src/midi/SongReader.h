#pragma once
// read_song: the one entry from a song stream to the final, sample-timed event array.
#include <cstdint>

#include "io/Url.h"
#include "midi/MidiEvent.h"

namespace melvanor::midi {

// Recognises the kind of song by its first bytes, reads it and converts it. Returns
// a new array (the caller frees it with common::guarded_free) ending with ME_EOT,
// or none after the problem was reported. On success the song's SongInfo (now the
// current one) is complete and its texts stay available through text_lookup until
// the next song is read.
MidiEvent* read_song(io::URL& stream, const char* file_name, int32_t& count, int32_t& total_samples);

}  // namespace melvanor::midi
