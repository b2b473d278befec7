#pragma once
// The playback loop: plays one song file into the current output mode.
#include <cstdint>

namespace melvanor::synth {

// Plays the song file; returns a command code for the play-list loop (CmdSongEnded
// when it ended by itself, or an ending command of the user).
int32_t play_song(const char* file_name);

}  // namespace melvanor::synth
