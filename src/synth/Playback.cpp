#include "synth/Playback.h"

#include <cstdint>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/MemoryBlockPool.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "instruments/ToneBank.h"
#include "io/OpenFile.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "midi/SongReader.h"
#include "platform/Signals.h"
#include "synth/Engine.h"
#include "synth/EventHandler.h"
#include "synth/InterfaceEvents.h"
#include "synth/Notes.h"
#include "synth/PlaybackCommands.h"
#include "synth/Render.h"
#include "synth/ResampleCache.h"
#include "synth/Reverb.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

using common::MessageKind;
using common::MessageLevel;

namespace {

// The ring-out after ME_EOT: at most this many steps of 3/32 s while voices remain.
constexpr int32_t kRingOutSteps = 32;
constexpr uint32_t kDrainWaitMs = 100;

struct LoadedSong {
  midi::MidiEvent* events = nullptr;
  int32_t count = 0;
  int32_t total = 0;
};

// Opens and reads the song into its sample-timed event array.
bool load_song(const char* name, LoadedSong& song) {
  io::OpenFilePtr file = midi::open_song(name, 1, 2);
  if (!file) return false;
  song.events = midi::read_song(*file->stream, name, song.count, song.total);
  io::file_close(file);
  return song.events != nullptr;
}

void free_song(LoadedSong& song) {
  common::guarded_free(song.events);
  song = LoadedSong{};
}

void report_free_blocks() {
  const int32_t blocks = common::release_free_blocks();
  if (blocks > 0)
    common::message(MessageKind::Info, MessageLevel::Verbose, "%d memory blocks are free", blocks);
}

// Non-zero render results stop the ending: ending commands, a restart or reload of
// the song, or a jump (playing goes on).
bool stops_ending(int32_t result) { return result != 0; }

// Rings out the sounding voices, then renders the closing second and sends the
// buffer; 0, or the command that interrupted it.
int32_t ring_out() {
  Engine& en = engine();
  common::OutputMode& out = engine_output();
  const int32_t rate = common::output_rate();
  int32_t result = 0;
  if (voices_in_use() > 0) {
    result = render_samples(rate);
    if (stops_ending(result)) return result;
    for (int32_t i = 0; i < en.upperVoices; ++i) {
      Voice& v = en.voices[i];
      if (v.state & (VoicePlaying | VoiceHeld)) voice_release(v);
    }
    for (int32_t step = 0; step < kRingOutSteps && voices_in_use() > 0; ++step) {
      trace_deliver();
      result = render_samples(rate * 3 / 32);
      if (stops_ending(result)) return result;
      out.poll();
    }
    for (int32_t i = 0; i < en.upperVoices; ++i) {
      Voice& v = en.voices[i];
      if (!(v.state & (VoiceFree | VoiceDying))) voice_kill(v);
    }
    result = render_samples(20);
    if (stops_ending(result)) return result;
    // Every killed voice has faded out within those 20 samples.
    for (Voice& v : en.voices) v.state = VoiceFree;
    en.upperVoices = 0;
  }
  reverb_reset(rate);
  reverb_detach_all();
  result = render_samples(rate);
  if (stops_ending(result)) return result;
  return render_samples(0);
}

// Waits until the output has played everything; 0, or an ending command.
int32_t drain_output() {
  common::OutputMode& out = engine_output();
  const common::InterfaceMode* ui = common::current_interface_or_null();
  if (ui != nullptr && ui->trace) return out.flush();
  trace_flush();
  while (out.poll() != 0) {
    if (platform::sleep_unless_interrupted(kDrainWaitMs)) platform::finish_interrupted_run();
    const int32_t command = poll_commands();
    if (common::is_ending_command(command)) return command;
  }
  return 0;
}

}  // namespace

int32_t end_of_song() {
  SongState& song = song_state();
  Engine& en = engine();
  song.inPlay = false;

  int32_t result = ring_out();
  if (result == common::CmdJump) {
    song.inPlay = true;
    return common::CmdJump;
  }
  if (result == 0) result = drain_output();
  if (common::is_ending_command(result)) engine_output().purge();

  const int32_t rate = common::output_rate();
  common::message(MessageKind::Info, MessageLevel::Verbose, "Playing time: ~%d seconds",
                    (rate > 0 ? en.currentTime / rate : 0) + 2);
  common::message(MessageKind::Info, MessageLevel::Verbose, "Notes cut: %d", en.cutNotes);
  common::message(MessageKind::Info, MessageLevel::Verbose, "Notes lost totally: %d", en.lostNotes);

  if (common::is_ending_command(result) || result == common::CmdRestart ||
      result == common::CmdReload) {
    return result;
  }
  return common::CmdSongEnded;
}

int32_t play_events(const midi::MidiEvent* events, int32_t count, int32_t total_samples) {
  SongState& song = song_state();
  Engine& en = engine();
  common::OutputMode& out = engine_output();
  int32_t result = out.flush();
  if (common::is_ending_command(result)) return result;
  if (events == nullptr || count <= 0) return common::CmdSongEnded;

  song.events = events;
  song.count = count;
  song.totalSamples = total_samples;
  en.cutNotes = 0;
  en.lostNotes = 0;
  if (song.paused) song.pausePosition = song.jumpPosition;
  restart_at(song.jumpPosition);
  // A seek leaves the current event on the last one it applied.
  if (song.jumpPosition != 0 && en.currentEvent->type != midi::ME_EOT) ++en.currentEvent;
  song.inPlay = true;

  result = common::CmdSongEnded;
  const midi::MidiEvent* last = events + count - 1;
  for (;;) {
    const int32_t r = out.event_handler(*en.currentEvent);
    if (r != 0) {
      result = r;
      break;
    }
    // A jump inside the handler has moved the current event; the handler of a mode
    // that does not end the song itself leaves it on ME_EOT.
    if (en.currentEvent->type == midi::ME_EOT || en.currentEvent >= last) break;
    ++en.currentEvent;
  }
  song.inPlay = false;
  song.events = nullptr;
  song.count = 0;
  en.currentEvent = nullptr;

  if (++song.songCounter % 5 == 0) report_free_blocks();
  return result;
}

int32_t play_song(const char* file_name) {
  SongState& song = song_state();
  Engine& en = engine();
  const common::RunSettings& opt = common::settings();
  song.fromStdin = std::strcmp(file_name, "-") == 0;

  int32_t result = poll_commands();
  if (common::is_ending_command(result)) {
    song.previousResult = result;
    return result;
  }
  if (!song.cachePrepared) {
    if (cache_enabled()) cache_init();
    song.cachePrepared = true;
  }
  // The song's pool starts empty; no channel keeps drum parameters from before.
  clear_drum_params();
  common::pool_free(en.songPool);
  reset_engine(false);

  result = common::CmdNone;
  do {
    send_event(common::EventPlayFile, reinterpret_cast<intptr_t>(file_name));
    common::message(MessageKind::Info, MessageLevel::Verbose, "MIDI file: %s", file_name);
    LoadedSong loaded;
    if (!load_song(file_name, loaded)) {
      ++common::run_state().songs_unreadable;
      result = song.previousResult == common::CmdPrevious ? common::CmdPrevious : -1;
      break;
    }
    ++common::run_state().songs_played;
    send_event(common::EventFileRead);
    const int32_t rate = common::output_rate();
    const int32_t seconds = rate > 0 ? loaded.total / rate : 0;
    common::message(MessageKind::Info, MessageLevel::Detail,
                      "%d supported events, %d samples, time %d:%02d", loaded.count, loaded.total,
                      seconds / 60, seconds % 60);
    send_event(common::EventTotalTime, loaded.total);
    send_event(common::EventMasterVolume, opt.amplification);

    const midi::SongInfo* info = midi::current_song_info();
    const bool is_module = info != nullptr && info->is_module();
    int32_t ending = common::CmdNone;
    if (!opt.realtime_loading && !is_module && engine_output().renders_audio()) {
      instruments::load_pending_instruments(!song.fromStdin, &ending);
    }
    // A module's channels play its own samples; the program slots their notes marked
    // for loading are not wanted (nor by the next song).
    if (is_module) instruments::clear_pending_marks();
    if (common::is_ending_command(ending)) {
      instruments::clear_pending_marks();
      result = ending;
    } else {
      // A reload continues where the song was heard: the position is taken back to
      // the song's own time axis, as the time ratio starts again at 1.
      if (result == common::CmdReload && en.timeRatio > 0.0) {
        const double position = song.jumpPosition / en.timeRatio + 0.5;
        song.jumpPosition = position >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(position);
      }
      en.globalKeyShift = 0;
      en.timeRatio = 1.0;
      cache_prepare_song(loaded.events, loaded.count);
      // The WRD layer forgets the arguments it has collected (code -1).
      if (WrdCommandHandler apply = wrd_command_handler()) apply(-1, 0);
      result = play_events(loaded.events, loaded.count, loaded.total);
      clear_drum_params();
      common::pool_free(en.songPool);
    }
    send_event(common::EventPlayEnd);
    if (common::WrdTracer* tracer = common::current_wrd_tracer_or_null();
        tracer != nullptr && tracer->opened) {
      tracer->end();
    }
    if (opt.unload_instruments) {
      instruments::unload_instruments();
      report_free_blocks();
    }
    instruments::free_special_patches(-1);
    free_song(loaded);
  } while (result == common::CmdReload);
  song.jumpPosition = 0;
  song.paused = false;
  song.previousResult = result;
  return result;
}

}  // namespace melvanor::synth
