#include "midi/SongReader.h"

#include <cstring>

#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "midi/DrumChannels.h"
#include "midi/EventConverter.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"
#include "midi/SongReaderTable.h"

namespace melvanor::midi {

using common::MessageKind;
using common::MessageLevel;

namespace {

WrdScriptReader g_wrd_reader = nullptr;

void drop_song() {
  release_event_list();
  release_text_table();
}

// Reads the first four bytes (after a 128-byte file-system header when the first byte
// is 0) and runs the reader they name. None when no reader read the song (reported).
const SongReaderEntry* read_by_first_bytes(io::URL& stream, const char* file_name) {
  bool first_attempt = true;
  for (;;) {
    uint8_t magic[4];
    int64_t got = io::read_url_full(stream, magic, 4);
    if (got != 4) {
      if (got < 0 && io::url_error != io::URLERR_NONE) {
        common::message(MessageKind::Error, MessageLevel::Normal, "%s: %s", file_name,
                        io::url_error_text(io::url_error));
      } else {
        common::message(MessageKind::Error, MessageLevel::Normal, "%s: Not a MIDI file!", file_name);
      }
      return nullptr;
    }
    const SongProbe song{file_name, magic};
    for (const SongReaderEntry& entry : song_readers()) {
      if (entry.by_name || !entry.probe(song)) continue;
      list_init();
      if (entry.read(stream, song) != kSongRead) {
        drop_song();
        return nullptr;
      }
      return &entry;
    }
    if (first_attempt && magic[0] == 0) {
      // A 128-byte file-system header precedes the song.
      first_attempt = false;
      io::skip_url(stream, 124);
      continue;
    }
    common::message(MessageKind::Error, MessageLevel::Normal, "%s: Not a MIDI file!", file_name);
    return nullptr;
  }
}

}  // namespace

void set_wrd_script_reader(WrdScriptReader reader) { g_wrd_reader = reader; }

MidiEvent* read_song(io::URL& stream, const char* file_name, int32_t& count, int32_t& total_samples) {
  count = 0;
  total_samples = 0;
  if (file_name == nullptr) file_name = "";
  SongInfo* info = find_or_create_song_info(file_name);
  set_current_song_info(info);
  read_state().file_name = info->fileName;
  drum_channel_mask() = info->drumChannels;
  locked_channel_mask() = info->fixedDrumChannels;

  // A reader that claims the song by its name may find that it is not its kind after
  // reading part of it; the stream is then rewound, so one that cannot seek is read
  // through a cache from then on.
  io::UrlPtr cache;
  io::URL* in = &stream;
  const SongReaderEntry* reader = nullptr;
  for (const SongReaderEntry& entry : song_readers()) {
    const SongProbe by_name{file_name, nullptr};
    if (!entry.by_name || !entry.probe(by_name)) continue;
    if (!cache && !io::url_can_seek(stream)) {
      cache = io::open_cache_url(stream);
      in = cache.get();
    }
    list_init();
    const SongReadResult result = entry.read(*in, by_name);
    if (result == kSongFailed) {
      drop_song();
      return nullptr;
    }
    if (result == kSongRead) {
      reader = &entry;
      break;
    }
    release_event_list();
    io::rewind_url(*in);
  }

  if (reader == nullptr) {
    // The bytes read so far are replayed; nothing more needs keeping.
    if (cache) io::stop_url_caching(*cache);
    const int32_t manufacturer = common::settings().default_manufacturer_id;
    if (manufacturer != 0 && (info->moduleId == 0 || info->moduleId >= 0x7E)) {
      info->moduleId = static_cast<uint8_t>(manufacturer);
    }
    reader = read_by_first_bytes(*in, file_name);
    if (reader == nullptr) return nullptr;
  }

  read_state().wrd_active = false;
  common::WrdTracer* tracer = common::current_wrd_tracer_or_null();
  if (reader->reads_wrd && tracer != nullptr && tracer->id != '-' && tracer->opened) {
    if (g_wrd_reader != nullptr) read_state().wrd_active = g_wrd_reader(file_name) != 0;
    if (tracer->has_start()) tracer->start(read_state().wrd_active ? 1 : 0);
  }
  finish_text_table();

  add_beat_steps(info->divisions);
  MidiEvent* events = convert_events(info->divisions, count, total_samples);
  if (events == nullptr) {
    drop_song();
    return nullptr;
  }
  info->totalSamples = total_samples;
  if (info->firstText == nullptr) info->firstText = common::guarded_strdup("");
  info->infoValid = 1;
  return events;
}

}  // namespace melvanor::midi
