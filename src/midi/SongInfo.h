#pragma once
// What is known about each song file; one record per file name, kept for the run.
#include <cstdint>

namespace melvanor::midi {

enum SongFileType : int32_t {
  kFileTypeUnknown = 0,
  kFileTypeSmf = 101,
  kFileTypeRcp = 202,
  kFileTypeR36 = 203,
  kFileTypeG18 = 204,
  kFileTypeG36 = 205,
  kFileTypeModuleFirst = 700,
  kFileTypeFourChannelModule = 701,
  kFileTypeModuleLast = 799,
};

struct SongInfo {
  int32_t infoValid = 0;
  char* fileName = nullptr;      // owned
  char* title = nullptr;         // owned, none until known
  char* karaokeTitle = nullptr;  // owned
  char* firstText = nullptr;     // owned
  uint8_t moduleId = 0;
  int32_t firstTrackOffset = -1;  // 32 bits: track offsets pass 32767
  int16_t format = -1;
  int32_t trackCount = -1;        // 32 bits: the header's count goes to 65535
  int32_t divisions = -1;
  int32_t timeSigNumerator = -1;
  int32_t timeSigDenominator = -1;
  int32_t timeSigClocks = 0;
  int32_t timeSig32nds = 0;
  uint32_t drumChannels = 0;
  uint32_t fixedDrumChannels = 0;
  // The drum channels the song plays with: drumChannels, with the setting of each
  // channel folded onto another one carried over (the conversion pass sets it).
  uint32_t playedDrumChannels = 0;
  int32_t totalSamples = -1;
  int32_t highestChannel = -1;
  SongInfo* next = nullptr;
  int32_t hasCachedData = 0;
  unsigned char* cachedData = nullptr;  // owned
  int32_t cachedLength = 0;
  int32_t fileType = kFileTypeUnknown;

  bool is_module() const { return fileType >= kFileTypeModuleFirst && fileType <= kFileTypeModuleLast; }
};

// The newest record comes first; records are never freed.
SongInfo* find_song_info(const char* file_name);
// Created with the initial values (drum channels from the configured defaults).
SongInfo* find_or_create_song_info(const char* file_name);
// The SongInfo of the song being read or played; none before the first song.
SongInfo* current_song_info();
void set_current_song_info(SongInfo* info);

}  // namespace melvanor::midi
