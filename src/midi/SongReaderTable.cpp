/*
 * Adapts the module, Standard MIDI File and Recomposer readers to one table of probe and read
 * functions. The name probe is asked without magic, so is_module_name looks at the file name
 * alone, while the other two compare bytes and need magic filled in. Each read function turns its
 * reader's own result into a SongReadResult.
 */
#include "midi/SongReaderTable.h"

#include <array>
#include <cstring>

#include "midi/ModuleReader.h"
#include "midi/RecomposerReader.h"
#include "midi/SmfReader.h"
#include "midi/SongInfo.h"

namespace melvanor::midi {

namespace {

bool is_smf(const SongProbe& song) { return std::memcmp(song.magic, "MThd", 4) == 0; }
SongReadResult read_smf_song(io::URL& stream, const SongProbe&) {
  return read_smf(stream) == 0 ? kSongRead : kSongFailed;
}

bool is_recomposer(const SongProbe& song) {
  return std::memcmp(song.magic, "RCM-", 4) == 0 || std::memcmp(song.magic, "COME", 4) == 0;
}
// The probed bytes are already consumed from the stream, so they are handed on with it.
SongReadResult read_recomposer_song(io::URL& stream, const SongProbe& song) {
  return read_recomposer(stream, song.magic, song.file_name) == 0 ? kSongRead : kSongFailed;
}

bool is_module_name(const SongProbe& song) { return module_type(song.file_name) != 0; }
SongReadResult read_module_song(io::URL& stream, const SongProbe& song) {
  switch (read_module(stream, module_type(song.file_name))) {
    case kModuleRead:
      current_song_info()->format = 0;
      return kSongRead;
    case kModuleFailed: return kSongFailed;
    case kNotAModule: break;
  }
  // Reached when only the name suggested a module; read_song can then try the first-byte readers.
  return kSongNotThisKind;
}

// Name-claiming readers first (modules), then by first bytes: Standard MIDI Files,
// then Recomposer files ("RCM-", "COME").
constexpr std::array<SongReaderEntry, 3> kSongReaders = {{
    {"module", true, false, is_module_name, read_module_song},
    {"Standard MIDI File", false, true, is_smf, read_smf_song},
    {"Recomposer", false, true, is_recomposer, read_recomposer_song},
}};

}  // namespace

std::span<const SongReaderEntry> song_readers() { return kSongReaders; }

}  // namespace melvanor::midi
