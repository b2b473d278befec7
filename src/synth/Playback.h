#pragma once
// The playback loop: plays one song file into the current output mode.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::synth {

// Plays the song file; returns a command code for the play-list loop (CmdSongEnded
// when it ended by itself, or an ending command of the user), -1 when the song could
// not be read (CmdPrevious when the previous result was CmdPrevious, so that stepping
// backwards goes on).
int32_t play_song(const char* file_name);

// Hands the song's events one by one to the current output mode's event handler until
// ME_EOT or a non-zero result. Returns that result, CmdSongEnded at ME_EOT.
int32_t play_events(const midi::MidiEvent* events, int32_t count, int32_t total_samples);

// The end of the song (its ME_EOT, or the early end when only silent events remain):
// the last notes ring out, a second of silence follows, the output drains and the
// statistics are reported. Returns CmdSongEnded, or the command that ended it early
// (an ending command, CmdRestart or CmdReload), or CmdJump when the user moved the
// position during the ring-out, so that playing goes on from there.
int32_t end_of_song();

}  // namespace melvanor::synth
