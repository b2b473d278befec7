#pragma once
// Opening songs, the quick title scan for play lists, and Save as.
#include <cstdint>

#include "io/OpenFile.h"
#include "midi/SongInfo.h"

namespace melvanor::midi {

// Opens a song: from the compressed copy kept in its SongInfo when there is one, else
// through search_and_open with the given decompress and noise arguments. None on failure.
io::OpenFilePtr open_song(const char* name, int32_t decompress, int32_t noise);

// The title to show for a song in a play list, reading no more of the file than its
// first tracks' texts (none for the name: the current song). None when it has none.
const char* scan_song_title(const char* name);

// The title, karaoke title or first text of a format-0 or format-1 song; none when
// that text is empty or blank.
const char* display_title(const SongInfo& info);

// Copies the song as opened (none: the current song) into the file `output_name`.
// 0 on success; -1 after the problem was reported.
int32_t save_song_as(const char* song_name, const char* output_name);

}  // namespace melvanor::midi
