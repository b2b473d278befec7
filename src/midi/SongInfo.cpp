/*
 * Keeps the song records in a linked list searched by exact file name, and remembers which one is
 * current. Making a record does not select it; callers do that with set_current_song_info.
 */
#include "midi/SongInfo.h"

#include <cstring>

#include "common/Memory.h"
#include "common/Settings.h"

namespace melvanor::midi {

namespace {
SongInfo* g_song_infos = nullptr;  // newest first, never freed
SongInfo* g_current = nullptr;
}  // namespace

SongInfo* find_song_info(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  for (SongInfo* info = g_song_infos; info != nullptr; info = info->next) {
    if (std::strcmp(info->fileName, file_name) == 0) return info;
  }
  return nullptr;
}

// A known name gets its record back untouched, so drum settings changed later do not reach it;
// only a new record copies them.
SongInfo* find_or_create_song_info(const char* file_name) {
  if (file_name == nullptr) file_name = "";
  if (SongInfo* info = find_song_info(file_name)) return info;
  auto* info = new SongInfo;
  info->fileName = common::guarded_strdup(file_name);
  info->drumChannels = common::settings().drum_channels;
  info->playedDrumChannels = info->drumChannels;
  info->fixedDrumChannels = common::settings().locked_channels;
  info->next = g_song_infos;
  g_song_infos = info;
  return info;
}

SongInfo* current_song_info() { return g_current; }
void set_current_song_info(SongInfo* info) { g_current = info; }

}  // namespace melvanor::midi
