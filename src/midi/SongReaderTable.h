#pragma once
// The song readers in the order read_song asks them. A reader claims a song either by
// its file name (before any byte is read: modules) or by the song's first four bytes
// (Standard MIDI Files, Recomposer files). read_song prepares the event list
// (list_init) before calling a reader's `read`.
#include <cstdint>
#include <span>

#include "io/Url.h"

namespace melvanor::midi {

// What a reader is asked about: the song's file name, and its first four bytes once
// they are read (none for readers that claim songs by name).
struct SongProbe {
  const char* file_name;
  const uint8_t* magic;
};

enum SongReadResult : int32_t {
  kSongRead = 0,
  kSongFailed = 1,  // this kind of song, but broken (reported); nothing is played
  kSongNotThisKind = 2,  // not this kind after all: read_song rewinds and goes on
};

struct SongReaderEntry {
  const char* name;
  // True: the reader claims songs by file name and is asked before the first bytes
  // are read; false: by the first four bytes.
  bool by_name;
  // True when a WRD script of the song's name accompanies this kind of song.
  bool reads_wrd;
  bool (*probe)(const SongProbe& song);
  SongReadResult (*read)(io::URL& stream, const SongProbe& song);
};

std::span<const SongReaderEntry> song_readers();

}  // namespace melvanor::midi
