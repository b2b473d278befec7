#pragma once
// Shared by the WRD tests: a song's event list prepared for a script (divisions, time
// signatures, length), reading script text into it, and the script's events written as
// words "code:value@tick" (text arguments as the quoted text, ME_EOT as "EOT@tick").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/WrdTracer.h"
#include "io/Url.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdReader.h"

namespace melvanor::testing {

struct ScriptSong {
  int32_t divisions = 480;
  // (time, numerator, denominator) of each ME_TIMESIG; none: the song has none.
  std::vector<midi::MidiEvent> signatures;
  int32_t end = 40 * 1920;  // the time of the song's last event
};

inline midi::MidiEvent signature(int32_t time, int numerator, int denominator) {
  return {time, midi::ME_TIMESIG, 0, static_cast<uint8_t>(numerator), static_cast<uint8_t>(denominator)};
}

// A fresh event list holding the song's signatures and a last event at its end.
inline void prepare_song(const ScriptSong& song) {
  midi::list_init();
  midi::SongInfo* info = midi::find_or_create_song_info("wrd-script-test.mid");
  info->divisions = song.divisions;
  midi::set_current_song_info(info);
  for (const midi::MidiEvent& s : song.signatures) midi::add_event(s);
  midi::add_event({song.end, midi::ME_NOTEOFF, 0, 60, 0});
}

// Bytes outside printable ASCII as \xNN.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

inline bool has_text_argument(int32_t code) {
  switch (code) {
    case wrd::kWrdText:
    case wrd::kWrdEsc:
    case wrd::kWrdExec:
    case wrd::kWrdPalchg:
    case wrd::kWrdPath:
    case wrd::kWrdPload:
    case wrd::kWrdRem:
    case wrd::kWrdRemark: return true;
    default: return false;
  }
}

// The list's WRD events and ME_EOT events as words.
inline std::vector<std::string> script_events() {
  std::vector<std::string> words;
  for (const midi::EventNode* node = midi::first_event_node(); node != nullptr; node = node->next) {
    const midi::MidiEvent& e = node->event;
    if (e.type == midi::ME_EOT) {
      words.push_back("EOT@" + std::to_string(e.time));
    } else if (e.type == midi::ME_WRD) {
      const int32_t value = midi::event_value16(e);
      std::string shown = std::to_string(value);
      if (has_text_argument(e.channel)) {
        const char* entry = midi::text_lookup(value);
        shown = entry != nullptr ? "\"" + escaped(entry + 1) + "\"" : "missing";
      }
      words.push_back(std::to_string(e.channel) + ":" + shown + "@" + std::to_string(e.time));
    }
  }
  return words;
}

// Reads the script text for the song at the MIMPI level; the words of its events.
inline std::vector<std::string> read_script(const std::string& script, int32_t level = 1,
                                            const ScriptSong& song = {}) {
  prepare_song(song);
  io::UrlPtr url = io::open_memory_url(script.data(), static_cast<int64_t>(script.size()), false);
  wrd::read_wrd_script(*url, level);
  io::close_url(url);
  midi::finish_text_table();
  return script_events();
}

// A tracer that records what it is given.
class RecordingTracer : public common::WrdTracer {
 public:
  RecordingTracer() : WrdTracer("recording tracer", 'r') {}
  int32_t open(const char*) override {
    opened = 1;
    return 0;
  }
  void apply(int32_t code, int32_t argc, const int32_t* argv) override {
    calls.push_back({code, std::vector<int32_t>(argv, argv + argc)});
  }
  void close() override { opened = 0; }
  struct Call {
    int32_t code;
    std::vector<int32_t> values;
  };
  std::vector<Call> calls;
};

// Makes the tracer current for the scope of a test.
class ScopedTracer {
 public:
  explicit ScopedTracer(common::WrdTracer& tracer) : previous_(common::current_wrd_tracer_or_null()) {
    common::set_current_wrd_tracer(&tracer);
  }
  ~ScopedTracer() { common::set_current_wrd_tracer(previous_); }

 private:
  common::WrdTracer* previous_;
};

}  // namespace melvanor::testing
