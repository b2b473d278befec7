// Fuzz target: WRD script text through read_wrd_script against a generated song, then
// every command it filed through apply_wrd to the dumb, TTY and console tracers (writing
// to /dev/null). The first four bytes shape the song: divisions (two bytes), the time
// signature's numerator and its denominator byte (as stored, 0 included), whose high
// nibble is also the MIMPI compatibility level; the rest is the script.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "common/InterfaceMode.h"
#include "common/WrdTracer.h"
#include "io/Url.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "wrd/ConsoleTracer.h"
#include "wrd/DumbTracer.h"
#include "wrd/TtyTracer.h"
#include "wrd/WrdReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace melvanor;
  static fuzzing::SilentInterface ui(4);
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  static wrd::DumbTracer dumb(nowhere);
  static wrd::TtyTracer tty;
  static wrd::ConsoleTracer console;
  static bool opened = false;
  if (!opened) {
    tty.terminal().use_stream(nowhere);
    console.terminal().use_stream(nowhere);
    dumb.open(nullptr);
    tty.open(nullptr);
    console.open(nullptr);
    opened = true;
  }
  common::set_current_interface(&ui);
  if (size < 4) return 0;

  const int32_t divisions = 1 + ((data[0] << 8 | data[1]) % 960);
  midi::list_init();
  midi::SongInfo* info = midi::find_or_create_song_info("fuzz.mid");
  info->divisions = divisions;
  midi::set_current_song_info(info);
  midi::add_event({0, midi::ME_TIMESIG, 0, data[2], data[3]});
  midi::add_event({divisions * 6, midi::ME_TIMESIG, 0, 3, 4});
  for (int32_t beat = 0; beat < 16; ++beat) {
    midi::add_event({beat * divisions, midi::ME_NOTEON, 0, 60, 100});
    midi::add_event({beat * divisions + divisions / 2, midi::ME_NOTEOFF, 0, 60, 0});
  }
  io::UrlPtr url = io::open_memory_url(data + 4, static_cast<int64_t>(size - 4), false);
  if (!url) return 0;
  wrd::read_wrd_script(*url, data[3] >> 4);
  io::close_url(url);
  midi::finish_text_table();

  // The list stays in time order and within its limit.
  int32_t previous = 0;
  for (const midi::EventNode* node = midi::first_event_node(); node != nullptr; node = node->next) {
    if (node->event.time < previous) __builtin_trap();
    previous = node->event.time;
  }
  if (midi::event_node_count() > midi::kMaxEventNodes) __builtin_trap();

  for (common::WrdTracer* tracer : {static_cast<common::WrdTracer*>(&dumb), static_cast<common::WrdTracer*>(&tty),
                                    static_cast<common::WrdTracer*>(&console)}) {
    common::set_current_wrd_tracer(tracer);
    wrd::apply_wrd(-1, 0);
    for (const midi::EventNode* node = midi::first_event_node(); node != nullptr; node = node->next) {
      if (node->event.type == midi::ME_WRD) wrd::apply_wrd(node->event.channel, midi::event_value16(node->event));
    }
    tracer->end();
  }
  common::set_current_wrd_tracer(nullptr);
  midi::release_event_list();
  midi::release_text_table();
  return 0;
}
