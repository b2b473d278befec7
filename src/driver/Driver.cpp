#include "driver/Driver.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "instruments/SoundFontBank.h"
#include "instruments/ToneBank.h"
#include "io/Archive.h"
#include "output/FileOutputMode.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "synth/TraceQueue.h"
#include "wrd/WrdTracerList.h"

namespace melvanor::driver {

using common::MessageKind;
using common::MessageLevel;

namespace {

// The song named on the command line that the output file is (the same file, by
// device and inode, whatever the path or link), or none. Opening the output would
// truncate that song before it is read.
const char* song_overwritten_by(const common::OutputMode& out, int32_t count, char** names) {
  if (dynamic_cast<const output::FileOutputMode*>(&out) == nullptr || out.file_name == "-") return nullptr;
  struct stat target {};
  if (::stat(out.file_name.c_str(), &target) != 0) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(names[i], "-") == 0) continue;
    const char* path = strncasecmp(names[i], "file:", 5) == 0 ? names[i] + 5 : names[i];
    struct stat song {};
    if (::stat(path, &song) == 0 && song.st_dev == target.st_dev && song.st_ino == target.st_ino) return names[i];
  }
  return nullptr;
}

}  // namespace

int run_driver(int32_t count, char** names) {
  common::RunSettings& s = common::settings();
  common::OutputMode& out = common::current_output();
  common::InterfaceMode& ui = common::current_interface();
  common::WrdTracer& wrd = common::current_wrd_tracer();

  int32_t stdout_used = 0;
  if (s.output_file_given) {
    out.file_name = s.output_file_name;
    out.has_file_name = true;
    if (out.file_name == "-") stdout_used = 1;
  }
  common::run_state().audio_on_stdout = stdout_used && out.renders_audio();
  int32_t stdin_used = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(names[i], "-") == 0) stdin_used = 1;
  }

  if (ui.open(stdin_used, stdout_used) != 0) {
    std::fprintf(stderr, "Couldn't open %s (`%c')\n", ui.description, ui.id);
    out.close();
    return kExitInterfaceFailed;
  }
  if (wrd.open(wrd::wrd_open_argument()) != 0) {
    std::fprintf(stderr, "Couldn't open WRD Tracer: %s (`%c')\n", wrd.description, wrd.id);
    out.close();
    ui.close();
    return kExitUsage;
  }
  const char* song = song_overwritten_by(out, count, names);
  if (song != nullptr) {
    common::message(MessageKind::Error, MessageLevel::Normal, "Output file %s is the song %s: not overwritten",
                    out.file_name.c_str(), song);
  }
  if (song != nullptr || out.open() < 0) {
    common::message(MessageKind::Fatal, MessageLevel::Normal, "Couldn't open %s (`%c')", out.description,
                      out.id);
    // What was opened is closed in reverse order.
    if (wrd.opened) wrd.close();
    ui.close();
    return kExitOutputFailed;
  }

  if (s.control_ratio == 0) s.control_ratio = std::clamp(out.rate / 1000, 1, 255);
  instruments::index_soundfonts();
  if (!s.default_patch_name.empty()) instruments::load_default_instrument(s.default_patch_name.c_str());

  // From here on a signal ends the run through the interrupt path (purge, close,
  // status 255). The process lock needs no set-up: it exists for the whole process.
  platform::arm_signal_handling();
  if (s.raise_priority && !platform::raise_thread_priority()) {
    common::message(MessageKind::Error, MessageLevel::Normal, "Error raising process priority");
  }
  // Without tracing, timed events reach the interface at once.
  synth::trace_set_immediate(ui.trace == 0);
  // Output modes without a position or poll operation inherit the OutputMode defaults
  // (position unknown, nothing pending).

  ui.play_list(count, names);
  if (platform::interrupted()) platform::finish_interrupted_run();

  out.close();
  ui.close();
  wrd.close();
  io::free_archive_list(io::archive_list());
  const common::RunState& run = common::run_state();
  if (run.output_write_failed) return kExitOutputFailed;
  // Nothing played because nothing could be read, or because the names (archive
  // patterns) came to no song at all; a user who quit first is no failure.
  const bool nothing_played = run.songs_played == 0 && (run.songs_unreadable > 0 || count == 0);
  return nothing_played ? kExitNothingPlayed : kExitSuccess;
}

}  // namespace melvanor::driver
