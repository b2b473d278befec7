/*
 * Finds the calling thread's engine and resets its channels, voices and clock. engine() comes to
 * first_use_engine when the thread has no current engine, and an EngineScope swaps the pointer for
 * its lifetime. reset_engine runs engine_init if needed, sets the drum mask, walks the channels
 * with code that reads that mask, then clears or kills the voices and recomputes the master
 * volume. The settings, song information and system mode it reads must be in place before the
 * call.
 */
#include "synth/Engine.h"

#include <algorithm>
#include <cstring>

#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "synth/EngineTables.h"
#include "synth/EventHandler.h"
#include "synth/Kernels.h"
#include "synth/Notes.h"
#include "synth/Presence.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

namespace {

// Never destroyed: it serves until the process ends.
Engine& process_engine() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all get the same engine.
  static Engine* const e = new Engine;
  return *e;
}

}  // namespace

namespace detail {
constinit thread_local Engine* current_engine = nullptr;

// Stores the process engine in the thread's pointer, so later engine() calls on this thread skip
// this path. A scope opened before that first use saved null, and its end brings the thread back
// here.
Engine& first_use_engine() {
  current_engine = &process_engine();
  return *current_engine;
}
}  // namespace detail

// Scopes nest through previous_, so they must end in reverse order and on the thread that opened
// them.
EngineScope::EngineScope(Engine& engine) : previous_(detail::current_engine) { detail::current_engine = &engine; }
EngineScope::~EngineScope() { detail::current_engine = previous_; }

common::OutputMode* engine_output_or_null() {
  common::OutputMode* own = engine().output;
  return own != nullptr ? own : common::current_output_or_null();
}

common::OutputMode& engine_output() {
  common::OutputMode* own = engine().output;
  return own != nullptr ? *own : common::current_output();
}

int32_t effective_control_ratio() {
  const int32_t given = common::settings().control_ratio;
  if (given > 0) return std::min(given, 255);
  // 44100 / 1000 gives 44; a rate below 1000 would give 0, which the lower limit raises to 1.
  return std::clamp(common::output_rate() / 1000, 1, 255);
}

void engine_init() {
  init_engine_tables();
  init_kernels();
  Engine& en = engine();
  en.maxVoices = std::clamp(common::settings().polyphony, 1, kMaxVoices);
  en.controlRatio = effective_control_ratio();
  en.initialised = true;
}

int32_t scaled_time(int32_t time) {
  const double t = time * engine().timeRatio + 0.5;
  // The limit is tested while t is still a double, because converting an out-of-range double to
  // int32_t is undefined. With ratio 0.5, time 1001 gives 501.0 and so 501.
  if (t >= 2147483647.0) return INT32_MAX;
  return t > 0 ? static_cast<int32_t>(t) : 0;
}

void recompute_master_volume() {
  Engine& en = engine();
  en.masterVolume = common::settings().amplification * 0.01 * (en.masterVolumeValue / 65535.0);
}

bool output_is_mono() {
  const common::OutputMode* out = common::current_output_or_null();
  return out != nullptr && (out->encoding & common::ENC_MONO) != 0;
}

int32_t voices_in_use() {
  const Engine& en = engine();
  int32_t n = 0;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    if (en.voices[i].state != VoiceFree) ++n;
  }
  return n;
}

void clear_drum_params() {
  for (Channel& ch : engine().channels) ch.drumParams.fill(nullptr);
}

void reset_engine(bool keep_voices) {
  Engine& en = engine();
  if (!en.initialised) engine_init();
  const common::RunSettings& opt = common::settings();
  en.controlRatio = effective_control_ratio();
  trace_set_time_source(&en.currentTime);

  if (const midi::SongInfo* song = midi::current_song_info()) {
    // A module plays its own samples on every channel: none of them is a drum part.
    // The channels folded from the second port keep their drum setting, as the reader
    // applied it when it chose the instruments to load.
    en.drumChannels = song->is_module() ? 0 : song->playedDrumChannels;
    en.lockedChannels = song->fixedDrumChannels;
  } else {
    en.drumChannels = opt.drum_channels;
    en.lockedChannels = opt.locked_channels;
  }

  const bool xg = midi::system_mode() == midi::kSystemXg;
  for (int32_t c = 0; c < kChannels; ++c) {
    Channel& ch = en.channels[c];
    // Leaves program, bank, panning, key shift and the parameter values alone, so the lines below
    // set those.
    reset_channel_controls(c);
    ch.program = static_cast<int8_t>(opt.default_program[c]);
    ch.panning = -1;
    if (is_drum_channel(c)) {
      ch.bank = 0;
      const instruments::ToneBank* set0 = instruments::tone_bank(true, 0);
      ch.altAssign = set0 ? set0->altAssign : nullptr;
    } else {
      ch.bank = static_cast<int8_t>(opt.always_tone_bank >= 0 ? opt.always_tone_bank : opt.default_tone_bank);
      ch.altAssign = nullptr;
    }
    ch.bankMsb = -1;
    ch.bankLsb = -1;
    // Restores the default bend range and tuning; the values are set without touching voices.
    apply_parameter(c, kParamReset, false);
    ch.specialPatch = 0;
    ch.keyShift = 0;
    ch.mapId = xg ? (is_drum_channel(c) ? instruments::kMapXgDrum : instruments::kMapXg) : instruments::kMapNone;
  }

  if (keep_voices) {
    for (int32_t i = 0; i < en.upperVoices; ++i) {
      Voice& v = en.voices[i];
      // Voices already dying are left to finish, and upperVoices stays because killed voices may
      // still be sounding.
      if (!(v.state & (VoiceFree | VoiceDying))) voice_kill(v);
    }
  } else {
    for (Voice& v : en.voices) v.state = VoiceFree;
    en.upperVoices = 0;
    en.currentTime = 0;
    en.currentEvent = nullptr;
    en.tempo = 500000;
    en.tempoTime = 0;
  }
  std::memset(en.noteOnCount, 0, sizeof en.noteOnCount);
  std::memset(en.noteOffCount, 0, sizeof en.noteOffCount);
  presence_reset();
  en.masterVolumeValue = 65535;
  recompute_master_volume();
}

}  // namespace melvanor::synth
