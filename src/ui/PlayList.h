#pragma once
// The play-list loop shared by the line interface and the classic console interface.
#include <cstdint>

namespace melvanor::ui {

using PlaySong = int32_t (*)(const char* file_name);

// Plays the files in order with play_song: CmdQuit returns at once (the output is not
// flushed), CmdPrevious steps back (the first file plays again), a song to be played
// again (CmdRestart) plays again, anything else goes on to the next file; after the
// last one the output mode is flushed so queued audio finishes.
void generic_play_list(int32_t count, char** names);
// The same loop with another player (tests).
void play_list_with(int32_t count, char** names, PlaySong play);

}  // namespace melvanor::ui
