#include "synth/PlaybackCommands.h"

#include <algorithm>
#include <cstdint>

#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "platform/Signals.h"
#include "synth/Engine.h"
#include "synth/Envelope.h"
#include "synth/EventHandler.h"
#include "synth/InterfaceEvents.h"
#include "synth/Notes.h"
#include "synth/Render.h"
#include "synth/Reverb.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

using namespace midi;
using common::CommandCode;

namespace {

// WRD commands that bracket the commands applied while seeking.
constexpr int32_t kWrdSkipStart = 0x3D;
constexpr int32_t kWrdSkipEnd = 0x3E;
constexpr int32_t kWrdSkipArgument = 0x7FFF;

// One speed step: a semitone's frequency ratio.
constexpr double kSpeedStep = 1.0594630943592953;
// Sleep per round while paused.
constexpr uint32_t kPauseSleepMs = 300;
constexpr int32_t kSilentEndLookahead = 32;

void check_interrupt() {
  if (platform::interrupted()) platform::finish_interrupted_run();
}

void tell_wrd_tracer(int32_t code) {
  common::WrdTracer* wrd = common::current_wrd_tracer_or_null();
  if (wrd == nullptr || !wrd->opened) return;
  const int32_t argument = kWrdSkipArgument;
  wrd->apply(code, 1, &argument);
}

void purge_output() {
  if (common::OutputMode* out = engine_output_or_null()) out->purge();
}

// Purges, restarts at the position and keeps a pause at it.
void restart_purged(int32_t position) {
  purge_output();
  restart_at(position);
  if (song_state().paused) song_state().pausePosition = engine().currentTime;
}

// Applies one event during a seek: controllers, programs, tuning, tempo and resets
// take effect, notes and texts are skipped. No interface events: the restart's
// EventReset makes the interface read the channels again.
void apply_silently(const MidiEvent& e) {
  update_event_state(e, false);
  if (e.type == ME_WRD) {
    if (WrdCommandHandler apply = wrd_command_handler()) apply(e.channel, event_value16(e));
  }
}

// The song's length on the current time axis.
int64_t scaled_total() { return static_cast<int64_t>(song_state().totalSamples * engine().timeRatio + 0.5); }

// r = 2^(steps / 12), as repeated semitone steps.
double speed_factor(int32_t steps) {
  double r = 1.0;
  // Beyond 1200 steps (2^100) the song plays at once or is refused as too long anyway.
  for (int32_t i = 0; i < std::min(steps, 1200); ++i) r *= kSpeedStep;
  return r;
}

// Changes the time ratio by `factor` (> 1 slows down) around the audible position.
// A change that would take the song's scaled length to 2^31 - 1 samples or more, or
// the ratio to 0, is ignored (false).
bool change_speed(double factor) {
  Engine& en = engine();
  const double ratio = en.timeRatio * factor;
  if (!(ratio > 0.0) || static_cast<double>(song_state().totalSamples) * ratio >= 2147483647.0) return false;
  jump_to_audible(false);
  en.timeRatio = ratio;
  const double t = en.currentTime * factor + 0.5;
  en.currentTime = t >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(t);
  // The output counts from the restart, which now lies at the converted time.
  trace_set_offset(en.currentTime);
  if (song_state().paused) song_state().pausePosition = en.currentTime;
  return true;
}

void change_amplification(int32_t delta) {
  common::RunSettings& opt = common::settings();
  opt.amplification =
      static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(opt.amplification) + delta, 0, 800));
  recompute_master_volume();
  Engine& en = engine();
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state == VoiceFree) continue;
    voice_set_amp(v);
    apply_amplitude(v);
  }
  send_event(common::EventMasterVolume, opt.amplification);
}

// Ends the song's playing with an ending command.
int32_t end_with(int32_t code) {
  purge_output();
  trace_flush();
  song_state().paused = false;
  return code;
}

// Carries out one command: 0 when nothing moved, CmdJump after a restart, else the
// code that ends this playing of the song.
int32_t carry_out(int32_t code, int32_t value) {
  Engine& en = engine();
  const int32_t rate = common::output_rate();
  switch (code) {
    case common::CmdQuit:
    case common::CmdNext:
    case common::CmdPrevious:
    case common::CmdPlaySelected:
      return end_with(code);
    case common::CmdPreviousOrRestart: {
      const bool early = audible_position() < 2 * static_cast<int64_t>(rate);
      return end_with(early ? common::CmdPrevious : common::CmdRestart);
    }
    case common::CmdForward: {
      const int64_t to = static_cast<int64_t>(audible_position()) + value;
      if (to >= scaled_total()) return end_with(common::CmdNext);
      restart_purged(static_cast<int32_t>(std::max<int64_t>(to, 0)));
      return common::CmdJump;
    }
    case common::CmdBackward: {
      const int64_t to = static_cast<int64_t>(audible_position()) - value;
      restart_purged(static_cast<int32_t>(std::clamp<int64_t>(to, 0, INT32_MAX)));
      return common::CmdJump;
    }
    case common::CmdJump:
      if (value >= scaled_total()) return end_with(common::CmdNext);
      restart_purged(std::max(value, 0));
      return common::CmdJump;
    case common::CmdTogglePause:
      if (!song_state().paused) {
        song_state().pausePosition = audible_position();
        song_state().paused = true;
        purge_output();
        return 0;
      }
      song_state().paused = false;
      restart_purged(song_state().pausePosition);
      return common::CmdJump;
    case common::CmdRestart:
      restart_purged(0);
      return common::CmdJump;
    case common::CmdChangeVolume:
      change_amplification(value);
      return 0;
    case common::CmdKeyUp:
    case common::CmdKeyDown:
      en.globalKeyShift += value;
      jump_to_audible(false);
      return common::CmdJump;
    case common::CmdSpeedUp:
      return change_speed(1.0 / speed_factor(value)) ? common::CmdJump : 0;
    case common::CmdSpeedDown:
      return change_speed(speed_factor(value)) ? common::CmdJump : 0;
    case common::CmdVoiceIncrease: {
      const int32_t limit =
          std::clamp<int64_t>(static_cast<int64_t>(en.maxVoices) + std::max(value, 0), 1, kMaxVoices);
      for (int32_t i = en.maxVoices; i < limit; ++i) en.voices[i].state = VoiceFree;
      en.maxVoices = limit;
      jump_to_audible(false);
      return common::CmdJump;
    }
    case common::CmdVoiceDecrease:
      if (jump_to_audible(true) == -1) {
        remove_voices_gracefully(std::max(value, 0));
        return 0;
      }
      en.maxVoices =
          static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(en.maxVoices) - std::max(value, 0), 1));
      return common::CmdJump;
    case common::CmdToggleDrumChannel: {
      // A channel number beyond the 32 channels is ignored.
      SongInfo* info = current_song_info();
      if (value < 0 || value >= kChannels || info == nullptr) return 0;
      info->drumChannels ^= 1u << value;
      info->fixedDrumChannels |= 1u << value;
      song_state().jumpPosition = audible_position();
      return end_with(common::CmdReload);
    }
    case common::CmdReload:
      song_state().jumpPosition = audible_position();
      return end_with(common::CmdReload);
    case common::CmdReverbSetting1:
    case common::CmdReverbSetting2:
      restart_purged(1);
      return common::CmdJump;
    case common::CmdRestartHere:
      jump_to_audible(false);
      return common::CmdJump;
    default:
      return 0;  // 9, 10, 14, 23 and unknown codes
  }
}

}  // namespace

SongState& song_state() { return engine().song; }

int32_t audible_position() {
  if (song_state().paused) return song_state().pausePosition;
  const int32_t position = trace_position();
  return position >= 0 ? position : engine().currentTime;
}

void restart_at(int32_t position) {
  Engine& en = engine();
  trace_flush();
  en.currentEvent = nullptr;
  if (position < en.currentTime) en.currentTime = 0;
  reverb_reset(common::output_rate());
  system_mode_from_reset(0);
  reset_engine(false);
  discard_mix_buffer();
  forget_time_and_voices();
  en.currentEvent = song_state().events;
  en.tempo = 500000;
  en.tempoTime = 0;
  if (position != 0 && song_state().events != nullptr) seek_to(position);
  reverb_clear_start_times();
  send_event(common::EventReset);
  // The output counts from here: the position, or ME_EOT's time when that comes first.
  trace_set_offset(en.currentTime);
}

void seek_to(int32_t position) {
  Engine& en = engine();
  const MidiEvent* first = song_state().events;
  const MidiEvent* e = en.currentEvent != nullptr ? en.currentEvent : first;
  if (e == nullptr) return;
  const MidiEvent* last = first + song_state().count - 1;
  tell_wrd_tracer(kWrdSkipStart);
  while (e < last && e->type != ME_EOT && scaled_time(e->time) < position) {
    apply_silently(*e);
    ++e;
  }
  tell_wrd_tracer(kWrdSkipEnd);
  // A position at or beyond the end stops at ME_EOT, which then ends the song at its
  // own time.
  en.currentTime = e->type == ME_EOT ? std::min(position, scaled_time(e->time)) : position;
  if (e > first) --e;
  en.currentEvent = e;
}

int32_t jump_to_audible(bool only_with_position) {
  if (only_with_position && trace_position() < 0) return -1;
  const int32_t position = audible_position();
  restart_purged(position);
  return 0;
}

int32_t run_commands() {
  if (song_state().fromStdin) {
    check_interrupt();
    return 0;
  }
  bool moved = false;
  for (;;) {
    check_interrupt();
    common::InterfaceMode* ui = common::current_interface_or_null();
    int32_t value = 0;
    const int32_t code = ui != nullptr ? ui->read(value) : common::CmdNone;
    if (code == common::CmdNone) {
      if (!song_state().paused) break;
      if (platform::sleep_unless_interrupted(kPauseSleepMs)) platform::finish_interrupted_run();
      continue;
    }
    const int32_t result = carry_out(code, value);
    if (result == common::CmdJump) {
      moved = true;
    } else if (result != 0) {
      return result;
    }
  }
  return moved ? common::CmdJump : 0;
}

int32_t poll_commands() {
  check_interrupt();
  if (song_state().fromStdin) return 0;
  common::InterfaceMode* ui = common::current_interface_or_null();
  if (ui == nullptr) return 0;
  int32_t value = 0;
  const int32_t code = ui->read(value);
  switch (code) {
    case common::CmdTogglePause:
      song_state().paused = !song_state().paused;
      return 0;
    case common::CmdChangeVolume:
      change_amplification(value);
      return common::CmdChangeVolume;
    case common::CmdIgnored:
      return 0;
    case common::CmdRestartHere:
      purge_output();
      trace_flush();
      return 0;
    default:
      return code;
  }
}

void remove_voices_gracefully(int32_t count) {
  Engine& en = engine();
  for (int32_t k = 0; k < count && en.maxVoices > 1; ++k) {
    const int32_t index = --en.maxVoices;
    Voice& v = en.voices[index];
    if (v.state == VoiceFree) continue;
    int32_t slot = -1;
    for (int32_t j = 0; j < en.maxVoices; ++j) {
      if (en.voices[j].state == VoiceFree) {
        slot = j;
        break;
      }
    }
    if (slot < 0) {
      int32_t quietest = INT32_MAX;
      for (int32_t j = 0; j < en.maxVoices; ++j) {
        const Voice& w = en.voices[j];
        if (!(w.state & (VoiceHeld | VoiceReleased))) continue;
        if (voice_loudness(w) < quietest) {
          quietest = voice_loudness(w);
          slot = j;
        }
      }
      if (slot < 0) {
        // Every voice below the limit still sounds: this one is dropped.
        ++en.lostNotes;
        voice_free(v);
        continue;
      }
      ++en.cutNotes;
      voice_free(en.voices[slot]);
    }
    en.voices[slot] = v;
    v.state = VoiceFree;
  }
  en.upperVoices = std::min(en.upperVoices, en.maxVoices);
}

int32_t events_before_silent_end() {
  const MidiEvent* e = engine().currentEvent;
  if (e == nullptr || song_state().events == nullptr) return -1;
  const MidiEvent* end = song_state().events + song_state().count;
  for (int32_t i = 0; i < kSilentEndLookahead && e + i < end; ++i) {
    switch (e[i].type) {
      case ME_NOTEON:
      case ME_WRD:
      case ME_LAST:
        return -1;
      case ME_EOT:
        return i;
      default:
        break;
    }
  }
  return -1;
}

}  // namespace melvanor::synth
