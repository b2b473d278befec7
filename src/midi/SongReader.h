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

// The WRD script reader, installed from above (the WRD layer sits above midi): given the
// song's name, it adds the commands of the song's script to the event list and returns 1,
// or 0 when the song has no script. read_song calls it while the current WRD tracer is
// open (and not the null one); without a reader no script is read.
using WrdScriptReader = int32_t (*)(const char* song_name);
void set_wrd_script_reader(WrdScriptReader reader);

}  // namespace melvanor::midi
