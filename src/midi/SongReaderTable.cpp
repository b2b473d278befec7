#include "midi/SongReaderTable.h"

#include <array>
#include <cstring>

#include "midi/RecomposerReader.h"
#include "midi/SmfReader.h"

namespace melvanor::midi {

namespace {

bool is_smf(const SongProbe& song) { return std::memcmp(song.magic, "MThd", 4) == 0; }
SongReadResult read_smf_song(io::URL& stream, const SongProbe&) {
  return read_smf(stream) == 0 ? kSongRead : kSongFailed;
}

bool is_recomposer(const SongProbe& song) {
  return std::memcmp(song.magic, "RCM-", 4) == 0 || std::memcmp(song.magic, "COME", 4) == 0;
}
SongReadResult read_recomposer_song(io::URL& stream, const SongProbe& song) {
  return read_recomposer(stream, song.magic, song.file_name) == 0 ? kSongRead : kSongFailed;
}

// Name-claiming readers first (the module reader, when it lands), then by first bytes:
// Standard MIDI Files, then Recomposer files ("RCM-", "COME").
constexpr std::array<SongReaderEntry, 2> kSongReaders = {{
    {"Standard MIDI File", false, true, is_smf, read_smf_song},
    {"Recomposer", false, true, is_recomposer, read_recomposer_song},
}};

}  // namespace

std::span<const SongReaderEntry> song_readers() { return kSongReaders; }

}  // namespace melvanor::midi
