/*
 * Turns MIDI events into engine state, changes to sounding voices and interface events.
 * handle_event renders up to the event's scaled time and then calls apply_event, which passes
 * channel events to apply_channel_event; there the channel state is updated first, because the
 * voice and interface steps read the new values. update_event_state runs the same state code
 * without playing notes, for a caller that is seeking. Parameter events go from
 * set_parameter_address through data_entry and parameter_index to apply_parameter. The work is
 * done on the calling thread's current engine.
 */
#include "synth/EventHandler.h"

#include <algorithm>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "instruments/ToneBank.h"
#include "midi/SongReadState.h"
#include "midi/SystemExclusive.h"
#include "platform/Random.h"
#include "synth/Engine.h"
#include "synth/EngineTables.h"
#include "synth/Envelope.h"
#include "synth/InterfaceEvents.h"
#include "synth/Notes.h"
#include "synth/Playback.h"
#include "synth/Render.h"
#include "synth/Reverb.h"
#include "synth/TraceQueue.h"

namespace melvanor::synth {

using namespace midi;
using common::settings;

namespace {

WrdCommandHandler g_wrd_handler = nullptr;

// (N)RPN addresses: the first row of the channel's kind whose value equals
// address AND mask gives the parameter index.
struct ParameterRow {
  bool nrpn;
  int32_t value;
  // 0xFFFF asks for an exact address; 0xFF00 ignores the low byte, which in the drum rows can
  // carry the note number.
  int32_t mask;
  int32_t index;
};
constexpr ParameterRow kParameterRows[] = {
    {false, 0x0000, 0xFFFF, kParamBendSensitivity},
    {false, 0x0001, 0xFFFF, kParamFineTuning},
    {false, 0x0002, 0xFFFF, kParamCoarseTuning},
    {false, 0x7F7F, 0xFFFF, kParamNullAddress},
    {false, 0xFFFF, 0xFFFF, kParamReset},
    {true, 0x0108, 0xFFFF, kParamVibratoRate},
    {true, 0x0109, 0xFFFF, kParamVibratoDepth},
    {true, 0x010A, 0xFFFF, kParamVibratoDelay},
    {true, 0x0120, 0xFFFF, 3},
    {true, 0x0121, 0xFFFF, 4},
    {true, 0x0163, 0xFFFF, 5},
    {true, 0x0164, 0xFFFF, 6},
    {true, 0x0166, 0xFFFF, 7},
    {true, 0x1400, 0xFF00, 8},
    {true, 0x1500, 0xFF00, 9},
    {true, 0x1600, 0xFF00, 10},
    {true, 0x1700, 0xFF00, 11},
    {true, 0x1900, 0xFF00, 13},
    {true, 0x1800, 0xFF00, 12},
    {true, 0x1A00, 0xFF00, 14},
    {true, 0x1D00, 0xFF00, 16},
    {true, 0x1E00, 0xFF00, 17},
    {true, 0x1F00, 0xFF00, 18},
    {true, 0x1C00, 0xFF00, kParamDrumPan},
};

// Drum-instrument parameters make the channel a drum channel; these five not in GS mode.
bool drum_row_outside_gs(int32_t index) { return index == 8 || index == 9 || index == 10 || index == 11 || index == 13; }
// These indexes turn the channel into a drum channel in each system mode, GS included.
bool drum_row_always(int32_t index) { return index == 12 || index == 14 || (index >= 16 && index <= 18); }

double parameter_time(int32_t v) { return tables().parameterTime[std::clamp(v, 0, 127)]; }

// A range test, so it depends on the channel events standing together between these two in the
// event type order.
bool is_channel_event(uint8_t type) { return type >= ME_NOTEOFF && type <= ME_KEYSHIFT; }

Channel& channel(int32_t c) { return engine().channels[c]; }

// Calls f for the channel's voices in one of the given states, which are bit flags. f may free the
// voice it gets: the loop holds only an index and reads the upper bound again on each pass.
template <typename F>
void for_voices(int32_t c, uint8_t states, F&& f) {
  Engine& en = engine();
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.channel == c && (v.state & states)) f(v);
  }
}

constexpr uint8_t kNotFree = VoicePlaying | VoiceHeld | VoiceReleased | VoiceDying;

// The result of apply_amplitude is dropped, so a Held voice that has become too quiet is simply
// freed here.
void recompute_amp(Voice& v) {
  voice_set_amp(v);
  apply_amplitude(v);
}

// Creates the note's record on first use. The memory belongs to the song pool, so
// clear_drum_params must drop these pointers before the pool is freed, or this would return a
// stale record.
DrumParams* drum_params(int32_t c, int32_t note) {
  DrumParams*& slot = channel(c).drumParams[note & 127];
  if (slot == nullptr) {
    slot = common::pool_new_array<DrumParams>(engine().songPool, 1);
    *slot = DrumParams{};
  }
  return slot;
}

// A special patch is tested before the drum mask, so its name is given for a drum channel too. The
// text is not copied: the pointer refers to the patch, the settings or the tone bank.
const char* program_comment(int32_t c) {
  const Channel& ch = channel(c);
  if (ch.specialPatch != 0) {
    const instruments::SpecialPatch* patch = instruments::special_patch(ch.specialPatch);
    return patch ? patch->name : nullptr;
  }
  if (is_drum_channel(c)) return nullptr;
  if (ch.program < 0) {
    const std::string& name = settings().default_instrument_name;
    return name.empty() ? nullptr : name.c_str();
  }
  const instruments::ToneBank* bank = instruments::tone_bank(false, ch.bank);
  if (bank != nullptr && bank->slots[ch.program].comment != nullptr) return bank->slots[ch.program].comment;
  const instruments::ToneBank* bank0 = instruments::tone_bank(false, 0);
  return bank0 ? bank0->slots[ch.program].comment : nullptr;
}

// The state part of a channel event: what the channel keeps, the same whether the
// event plays or is applied silently during a seek. Data entry reaches the sounding
// voices at once when immediate.
void update_channel_state(const MidiEvent& e, bool immediate) {
  const int32_t c = e.channel;
  Channel& ch = channel(c);
  switch (e.type) {
    case ME_PROGRAM: select_program(c, e.a); break;
    case ME_PITCHWHEEL:
      // Joins two 7-bit halves: b = 64 and a = 0 give 8192, the centre. The cached factor is
      // cleared with it, since it was worked out from the old bend.
      ch.pitchBend = e.b * 128 + e.a;
      ch.pitchFactor = 0.0;
      break;
    // The bank bytes are only stored here; they choose a bank when select_program next runs.
    case ME_TONE_BANK_MSB: ch.bankMsb = static_cast<int8_t>(e.a); break;
    case ME_TONE_BANK_LSB: ch.bankLsb = static_cast<int8_t>(e.a); break;
    case ME_MODULATION_WHEEL: ch.modulationDepth = static_cast<int8_t>(e.a / 4); break;
    case ME_MAINVOLUME: ch.volume = e.a; break;
    case ME_PAN: ch.panning = static_cast<int8_t>(e.a); break;
    case ME_EXPRESSION: ch.expression = e.a; break;
    case ME_SUSTAIN: ch.sustain = e.a; break;
    case ME_PORTAMENTO_TIME:
      ch.portaTime = e.b * 128 + e.a;
      // Turns the new time into step and ratio; a time below 128 switches portamento off instead.
      update_portamento_time(c);
      break;
    case ME_PORTAMENTO:
      ch.portamento = e.a;
      if (e.a == 0) portamento_off(c);
      break;
    case ME_DATA_ENTRY_MSB: data_entry(c, e.a, 0, immediate); break;
    case ME_RPN_INC: data_entry(c, 0, 1, immediate); break;
    case ME_RPN_DEC: data_entry(c, 0, -1, immediate); break;
    case ME_NRPN_LSB:
    case ME_NRPN_MSB:
    case ME_RPN_LSB:
    case ME_RPN_MSB: set_parameter_address(c, e.type, e.a); break;
    case ME_REVERB_EFFECT:
      ch.reverbLevel = e.a;
      reverb_set_level(c, e.a);
      break;
    case ME_CHORUS_EFFECT: {
      const common::RunSettings& opt = settings();
      // A level of 0 or more in the settings replaces the song's value; without chorus control the
      // event changes nothing.
      if (opt.chorus_control) ch.chorusLevel = static_cast<uint8_t>(opt.chorus_level >= 0 ? opt.chorus_level : e.a);
      break;
    }
    case ME_RESET_CONTROLLERS: reset_channel_controls(c); break;
    case ME_MONO: ch.mono = 1; break;
    case ME_POLY: ch.mono = 0; break;
    case ME_RANDOM_PAN: ch.panning = static_cast<int8_t>(platform::random_number(128)); break;
    case ME_SET_PATCH:
      ch.specialPatch = e.a;
      // The offset is kept in the patch, not in the channel, so it is cleared for any channel
      // using this patch. A patch offset event must follow this one to have effect.
      if (instruments::SpecialPatch* patch = instruments::special_patch(e.a)) patch->startOffset = 0;
      break;
    case ME_DRUMPART:
      // A locked channel returns 0 and keeps its program; otherwise the program is selected again,
      // because bank and drum set are read differently for the two kinds.
      if (set_drum_channel(c, e.a != 0)) select_program(c, ch.program);
      break;
    // 64 means no shift, so a value of 76 gives 12 semitones up.
    case ME_KEYSHIFT: ch.keyShift = static_cast<int8_t>(e.a - 64); break;
    default: break;  // notes, aftertouch, notes and sounds off: voices only
  }
}

// A new panning reaches the sounding voices with -F.
void pan_voices(int32_t c, int32_t pan) {
  if (!settings().fast_panning) return;
  for_voices(c, VoicePlaying | VoiceHeld, [&](Voice& v) {
    v.panning = pan;
    recompute_amp(v);
  });
}

// A played channel event: the state update, then the voices and the interface.
void apply_channel_event(const MidiEvent& e) {
  const int32_t c = e.channel;
  Channel& ch = channel(c);
  // Saved before the state update overwrites it, so that the key shift case can tell a real change
  // from a repeated value.
  const int32_t shift_before = ch.keyShift;
  update_channel_state(e, true);
  switch (e.type) {
    case ME_NOTEOFF: key_off(e); break;
    case ME_NOTEON: key_on(e); break;
    case ME_KEYPRESSURE: {
      // Compared with v.note instead of the raw event byte, so the match is made on the note
      // number event_note derives from the event.
      const int32_t note = event_note(e);
      for_voices(c, VoicePlaying, [&](Voice& v) {
        if (v.note != note) return;
        v.velocity = e.b;
        recompute_amp(v);
      });
      break;
    }
    case ME_PROGRAM: send_program_event(c); break;
    case ME_CHANNEL_PRESSURE:
      if (!settings().channel_pressure) break;
      for_voices(c, VoicePlaying, [&](Voice& v) {
        v.velocity = e.a;
        recompute_amp(v);
      });
      break;
    case ME_PITCHWHEEL:
      for_voices(c, kNotFree, voice_set_pitch);
      send_event(common::EventPitchBend, c, ch.pitchBend);
      break;
    case ME_MODULATION_WHEEL:
      for_voices(c, kNotFree, [&](Voice& v) {
        v.modulationDepth = ch.modulationDepth;
        // The vibrato delay is dropped so that a wheel movement does not wait for the rest of it.
        v.vibratoDelay = 0;
        voice_set_pitch(v);
      });
      send_event(common::EventModulation, c, ch.modulationDepth);
      break;
    case ME_MAINVOLUME:
      for_voices(c, VoicePlaying | VoiceHeld, recompute_amp);
      send_event(common::EventVolume, c, ch.volume);
      break;
    case ME_PAN:
      pan_voices(c, e.a);
      send_event(common::EventPanning, c, e.a);
      break;
    case ME_RANDOM_PAN:
      // Uses the number the state update has drawn; drawing again would give the voices and the
      // channel different positions.
      pan_voices(c, ch.panning);
      send_event(common::EventPanning, c, ch.panning);
      break;
    case ME_EXPRESSION:
      for_voices(c, VoicePlaying | VoiceHeld, recompute_amp);
      send_event(common::EventExpression, c, ch.expression);
      break;
    case ME_SUSTAIN:
      if (e.a == 0) channel_drop_sustain(c);
      send_event(common::EventSustain, c, ch.sustain);
      break;
    case ME_PORTAMENTO_TIME:
      for_voices(c, kNotFree, [&](Voice& v) {
        // A voice that is not gliding stays so: a new time changes running glides but starts none.
        // If the time was below 128, portamento_off has already cleared these ratios.
        if (v.portaControlRatio == 0) return;
        v.portaControlRatio = ch.portaControlRatio;
        v.portaStep = ch.portaStep;
        voice_set_pitch(v);
      });
      break;
    case ME_REVERB_EFFECT:
      // Reports the level of the channel's reverb group, not the level asked for, and 0 when the
      // channel has no group.
      send_event(common::EventReverb, c, ch.reverbGroup != nullptr ? ch.reverbGroup->level : 0);
      break;
    case ME_CHORUS_EFFECT:
      if (settings().chorus_control) send_event(common::EventChorus, c, ch.chorusLevel);
      break;
    case ME_ALL_SOUNDS_OFF: channel_sounds_off(c); break;
    case ME_RESET_CONTROLLERS: show_controllers(c); break;
    case ME_ALL_NOTES_OFF:
    case ME_MONO:
    case ME_POLY: channel_notes_off(c); break;
    case ME_SET_PATCH:
    case ME_DRUMPART: send_program_event(c); break;
    case ME_KEYSHIFT:
      // Sounding notes were started with the old shift, so they are cut, but only when the shift
      // differs.
      if (e.a - 64 != shift_before) channel_sounds_off(c);
      break;
    default: break;
  }
}

// Carries out one event at the current time. A result other than 0 can come only from the end of
// the song.
int32_t apply_event(const MidiEvent& e) {
  if (is_channel_event(e.type)) {
    // channel() does not check its index, so events for channels from 32 up are dropped here.
    if (e.channel < kChannels) apply_channel_event(e);
    return 0;
  }
  update_event_state(e, true);
  Engine& en = engine();
  switch (e.type) {
    case ME_CHORUS_TEXT:
    case ME_LYRIC:
    case ME_MARKER:
    case ME_INSERT_TEXT:
    case ME_TEXT:
    case ME_KARAOKE_LYRIC:
      send_event(common::EventLyric, event_value16(e));
      break;
    case ME_MASTER_VOLUME:
      // The master volume concerns the voices of every channel, so this walks the table itself
      // instead of using for_voices.
      for (int32_t i = 0; i < en.upperVoices; ++i) {
        Voice& v = en.voices[i];
        if (v.state & (VoicePlaying | VoiceHeld)) recompute_amp(v);
      }
      break;
    case ME_NOTE_STEP: {
      const common::InterfaceMode* ui = common::current_interface_or_null();
      if (ui != nullptr && ui->id == 'N') send_event(common::EventNoteStep, event_value16(e));
      if (read_state().wrd_active) {
        if (common::WrdTracer* tracer = common::current_wrd_tracer_or_null()) tracer->update();
      }
      break;
    }
    case ME_WRD: trace_call2(g_wrd_handler, e.channel, event_value16(e)); break;
    case ME_EOT: {
      // A jump during the ring-out goes on playing from the new position.
      const int32_t result = end_of_song();
      return result == common::CmdJump ? 0 : result;
    }
    default: break;
  }
  return 0;
}

}  // namespace

void set_wrd_command_handler(WrdCommandHandler handler) { g_wrd_handler = handler; }
WrdCommandHandler wrd_command_handler() { return g_wrd_handler; }

void update_event_state(const MidiEvent& e, bool immediate) {
  if (is_channel_event(e.type)) {
    if (e.channel < kChannels) update_channel_state(e, immediate);
    return;
  }
  Engine& en = engine();
  switch (e.type) {
    case ME_TEMPO:
      // The three tempo bytes are spread over a, b and channel: 7, 161 and 32 give 458752 + 41216
      // + 32 = 500000.
      en.tempo = e.a * 65536 + e.b * 256 + e.channel;
      // Kept in event time, unscaled, unlike currentTime.
      en.tempoTime = e.time;
      break;
    case ME_MASTER_VOLUME:
      en.masterVolumeValue = event_value16(e);
      recompute_master_volume();
      break;
    case ME_RESET:
      // Must come before reset_engine, which reads the system mode to choose the channel volumes
      // and maps.
      system_mode_from_reset(e.a);
      reset_engine(true);
      break;
    case ME_PATCH_OFFS:
      if (instruments::SpecialPatch* patch = instruments::special_patch(e.channel)) {
        patch->startOffset = event_value16(e);
      }
      break;
    default: break;  // texts, note steps, WRD, end of track: no state
  }
}

int32_t handle_event(const MidiEvent& e) {
  Engine& en = engine();
  // Only the address is kept, so the event must outlive any use of currentEvent.
  en.currentEvent = &e;
  const int32_t t = scaled_time(e.time);
  const common::InterfaceMode* ui = common::current_interface_or_null();
  if (ui != nullptr && ui->verbosity > 3) {
    common::message(common::MessageKind::Info, common::MessageLevel::DebugDetail, "Midi Event %d: %s %d %d %d",
                      t, event_name(e.type), e.channel, e.a, e.b);
  }
  // With currentTime 400 and an event at 1000, 600 samples are rendered first. An event at or
  // before the current time is applied at once.
  if (t > en.currentTime) {
    const int32_t result = render_samples(t - en.currentTime);
    send_event(common::EventRefresh);
    // After a jump the event belongs to the old position, so it is not applied, and 0 lets
    // playback go on.
    if (result == common::CmdJump) {
      send_time_and_voices();
      return 0;
    }
    // Other non-zero results go to the caller, and the event is not applied in that case either.
    if (result != 0) return result;
  }
  return apply_event(e);
}

void set_parameter_address(int32_t c, uint8_t type, int32_t value) {
  Channel& ch = channel(c);
  // Only one half of the address changes and the other keeps its last value, while the latest
  // event decides between RPN and NRPN. NRPN halves 1 and 8 make 0x0108, the vibrato rate.
  if (type == ME_NRPN_LSB || type == ME_RPN_LSB)
    ch.rpnLsb = static_cast<uint8_t>(value);
  else
    ch.rpnMsb = static_cast<uint8_t>(value);
  ch.rpnIsNrpn = type == ME_NRPN_LSB || type == ME_NRPN_MSB ? 1 : 0;
}

void data_entry(int32_t c, int32_t value, int32_t delta, bool immediate) {
  Channel& ch = channel(c);
  if (ch.dataEntryOff) return;
  const int32_t index = parameter_index(c);
  if (index < 0) return;
  // A delta of 0 marks a plain data entry. An increment or decrement moves the stored value and
  // stops at the ends, so 127 + 1 stays 127.
  ch.rpnValues[index] = static_cast<uint8_t>(delta == 0 ? value : std::clamp(ch.rpnValues[index] + delta, 0, 127));
  apply_parameter(c, index, immediate);
}

int32_t parameter_index(int32_t c) {
  const Channel& ch = channel(c);
  const int32_t address = ch.rpnMsb * 256 + ch.rpnLsb;
  for (const ParameterRow& row : kParameterRows) {
    // NRPN 0x1C24 with mask 0xFF00 becomes 0x1C00 and matches the drum pan row; its low byte,
    // 0x24, is note 36. An address without a row gives -1 and its data is ignored.
    if (row.nrpn == (ch.rpnIsNrpn != 0) && (address & row.mask) == row.value) return row.index;
  }
  return -1;
}

void apply_parameter(int32_t c, int32_t index, bool immediate) {
  Channel& ch = channel(c);
  const int32_t v = ch.rpnValues[index];
  switch (index) {
    case kParamVibratoRate:
    case kParamVibratoDepth:
    case kParamVibratoDelay:
      if (index == kParamVibratoRate) {
        // The smallest table time is 0.0248, so this never divides by zero. At 44100 Hz, value 64
        // means time 1.0 and gives 114.
        ch.vibratoRatio = static_cast<int32_t>(common::output_rate() / 384.0 / parameter_time(v));
      } else if (index == kParamVibratoDepth) {
        ch.vibratoDepth = v / 4;
      } else {
        ch.vibratoDelay = static_cast<int32_t>(parameter_time(v));
      }
      if (immediate) for_voices(c, kNotFree, voice_set_pitch);
      return;
    case kParamBendSensitivity:
    case kParamFineTuning:
    case kParamCoarseTuning:
      // Only the cached factor is dropped; unlike the vibrato cases, this makes no pass over the
      // sounding voices.
      ch.pitchFactor = 0.0;
      return;
    case kParamNullAddress:
      // From here data_entry returns at its first test, until kParamReset clears the flag.
      ch.dataEntryOff = 1;
      return;
    case kParamReset:
      ch.dataEntryOff = 0;
      std::memset(ch.rpnValues, 0, sizeof ch.rpnValues);
      ch.rpnLsb = ch.rpnMsb = ch.rpnIsNrpn = 0;
      // These must follow the memset, since 0 is not neutral for them: the bend range is 2
      // semitones, and 64 is the centre of both tunings.
      ch.rpnValues[kParamBendSensitivity] = 2;
      ch.rpnValues[kParamFineTuning] = 64;
      ch.rpnValues[kParamCoarseTuning] = 64;
      ch.pitchFactor = 0.0;
      return;
    case kParamDrumPan: {
      const int32_t note = ch.rpnLsb & 127;
      // A value of 0 asks for a random position. It is drawn once, so the stored record and the
      // sounding voices agree.
      const int32_t pan = v == 0 ? platform::random_number(128) : v;
      drum_params(c, note)->pan = pan;
      if (immediate) {
        for_voices(c, VoicePlaying | VoiceHeld, [&](Voice& voice) {
          if (voice.note != note) return;
          voice.panning = pan;
          recompute_amp(voice);
        });
      }
      // Goes on to the drum channel step below instead of returning, so setting a drum pan also
      // makes the channel a drum channel.
      break;
    }
    default:
      if (drum_row_always(index) || (drum_row_outside_gs(index) && system_mode() != kSystemGs)) break;
      return;  // stored only
  }
  // The drum-instrument parameters: the channel becomes a drum channel.
  if (set_drum_channel(c, true) && immediate) {
    select_program(c, ch.program);
    send_program_event(c);
  }
}

// Works out map and bank from the stored bank bytes, the system mode and the channel's kind, then
// stores the program. Callers pass the present program again when only the kind has changed.
void select_program(int32_t c, int32_t p) {
  Channel& ch = channel(c);
  p = std::clamp(p, -1, 127);
  const bool was_drum = is_drum_channel(c);
  int32_t b = was_drum ? ch.program : ch.bank;
  const int32_t mode = system_mode();
  if (mode == kSystemGs) {
    switch (ch.bankLsb) {
      case 1: ch.mapId = was_drum ? instruments::kMapSc55Drum : instruments::kMapSc55; break;
      case 2: ch.mapId = was_drum ? instruments::kMapSc88Drum : instruments::kMapSc88; break;
      case 3: ch.mapId = was_drum ? instruments::kMapSc88ProDrum : instruments::kMapSc88Pro; break;
      default: break;
    }
    // GS takes the bank number from the MSB, as the LSB has chosen the map; XG does the reverse.
    // In XG, MSB 0 with LSB 3 selects bank 3 in the XG map. A byte of -1 was never set and leaves
    // the bank as it was.
    if (ch.bankMsb != -1) b = ch.bankMsb;
  } else if (mode == kSystemXg) {
    switch (ch.bankMsb) {
      case 0:
        set_drum_channel(c, false);
        ch.mapId = instruments::kMapXg;
        break;
      case 64:
        set_drum_channel(c, false);
        ch.mapId = instruments::kMapXgSfx64;
        break;
      case 126:
        set_drum_channel(c, true);
        ch.mapId = instruments::kMapXgSfx126;
        break;
      case 127:
        set_drum_channel(c, true);
        ch.mapId = instruments::kMapXgDrum;
        break;
      default: break;
    }
    if (ch.bankLsb != -1) b = ch.bankLsb;
  } else if (ch.bankMsb != -1) {
    b = ch.bankMsb;
  }

  if (!was_drum) {
    if (settings().always_tone_bank >= 0) b = settings().always_tone_bank;
    ch.bank = static_cast<int8_t>(std::clamp(b, 0, 127));
    ch.altAssign = nullptr;
  } else {
    // For a drum channel the program number names the drum set. The number is kept even if that
    // set does not exist; only the alternate assignments then come from set 0.
    ch.bank = static_cast<int8_t>(p);
    const instruments::ToneBank* set = instruments::tone_bank(true, p);
    if (set == nullptr) set = instruments::tone_bank(true, 0);
    ch.altAssign = set ? set->altAssign : nullptr;
  }
  ch.program = static_cast<int8_t>(p);
}

// Returns 1 when the channel may be changed, even if the bit already had that value, and 0 when it
// is locked. Callers use the result to decide whether to select the program again.
int32_t set_drum_channel(int32_t c, bool on) {
  Engine& en = engine();
  const uint32_t bit = 1u << (c & 31);
  if (en.lockedChannels & bit) return 0;
  if (on) {
    en.drumChannels |= bit;
  } else {
    en.drumChannels &= ~bit;
  }
  return 1;
}

// Program, bank, panning, key shift and the parameter values are not touched; reset_engine sets
// those itself after calling this.
void reset_channel_controls(int32_t c) {
  Channel& ch = channel(c);
  ch.volume = system_mode() == kSystemXg ? 100 : 90;
  ch.expression = 127;
  ch.sustain = 0;
  ch.modulationDepth = 0;
  ch.pitchFactor = 0.0;
  ch.pitchBend = 8192;
  ch.portaTime = 2560;
  ch.portamento = 0;
  ch.portaControlRatio = 0;
  ch.lastNoteFine = -1;
  // The records stay allocated in the song pool and only lose their pan, so they can be used
  // again.
  for (DrumParams* params : ch.drumParams) {
    if (params != nullptr) params->pan = -1;
  }
  ch.vibratoRatio = 0;
  ch.vibratoDelay = 0;
  ch.vibratoDepth = 0;
  // Needs the new portaTime from above; it derives the step and control ratio from it.
  update_portamento_time(c);
  ch.reverbLevel = 0;
  reverb_set_level(c, 0);
  const common::RunSettings& opt = settings();
  ch.chorusLevel = static_cast<uint8_t>(opt.chorus_control && opt.chorus_level >= 0 ? opt.chorus_level : 0);
  ch.mono = 0;
}

// Reads the channel's present state, so after a controller reset it must run once the new values
// are in place.
void show_controllers(int32_t c) {
  const Channel& ch = channel(c);
  send_event(common::EventVolume, c, ch.volume);
  send_event(common::EventExpression, c, ch.expression);
  send_event(common::EventSustain, c, ch.sustain);
  send_event(common::EventModulation, c, ch.modulationDepth);
  send_event(common::EventPitchBend, c, ch.pitchBend);
  send_program_event(c);
  send_event(common::EventChorus, c, ch.chorusLevel);
  send_event(common::EventReverb, c, ch.reverbGroup != nullptr ? ch.reverbGroup->level : 0);
}

// Derives the glide step and the samples between steps. At 44100 Hz the default 2560 has MSB 20
// and table time 0.0787, which gives step 521 and ratio 441, about a hundredth of a second.
void update_portamento_time(int32_t c) {
  Channel& ch = channel(c);
  if (ch.portaTime < 128) {
    ch.portaTime = 0;
    portamento_off(c);
    return;
  }
  const double m = parameter_time((ch.portaTime >> 7) & 127) / 4096.0;
  // The added 1 keeps the step above 0, so a glide always moves.
  ch.portaStep = static_cast<int32_t>(0.01 / m) + 1;
  ch.portaControlRatio = static_cast<int32_t>(ch.portaStep * static_cast<double>(common::output_rate()) * m + 0.5);
}

void portamento_off(int32_t c) {
  Channel& ch = channel(c);
  ch.portamento = 0;
  // A zero ratio marks a voice that is not gliding; it must be set before the pitch is worked out
  // again, or the voice would keep its glide.
  for_voices(c, kNotFree, [](Voice& v) {
    if (v.portaControlRatio == 0) return;
    v.portaControlRatio = 0;
    voice_set_pitch(v);
  });
  ch.lastNoteFine = -1;
}

void send_program_event(int32_t c) {
  // The comment travels as a pointer in an integer argument and is 0 when there is no text; the
  // receiver must turn it back.
  send_event(common::EventProgram, c, channel(c).program, reinterpret_cast<intptr_t>(program_comment(c)));
}

}  // namespace melvanor::synth
