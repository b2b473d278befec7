/*
 * Turns note-on, note-off and channel-wide off events into state changes of the engine's voices,
 * and computes the pitch and amplitude they sound with. key_on chooses samples, reserves a voice
 * for each layer through allocate_voice, and only then runs voice_start on them, adding a detuned
 * copy where the channel has chorus. Key-up leads from Playing to Released, or to Held while the
 * pedal is down; a kill leads to Dying. The code shares the engine's voices and channels, and
 * loops over live voices stop at upperVoices. A voice needs its sample and origFrequency before
 * voice_start, and voice_set_amp must precede apply_amplitude.
 */
#include "synth/Notes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Saturate.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "synth/Engine.h"
#include "synth/EngineTables.h"
#include "synth/Envelope.h"
#include "synth/EventHandler.h"
#include "synth/InterfaceEvents.h"
#include "synth/ResampleCache.h"
#include "synth/Reverb.h"

namespace melvanor::synth {

using instruments::MODE_ENVELOPE;
using instruments::MODE_LOOP;
using instruments::Sample;
using common::saturate_int32;
using common::settings;

namespace {

// Voices taken by the note-on being started, spared by the kill and steal rules of
// the later choices of the same note-on (the layers of one instrument sound together).
struct VoiceSet {
  // One bit per voice index: voice 37 is bit 5 of word 1. An index must stay below kMaxVoices.
  uint32_t bits[kMaxVoices / 32] = {};
  void add(int32_t v) { bits[v >> 5] |= 1u << (v & 31); }
  bool has(int32_t v) const { return (bits[v >> 5] >> (v & 31)) & 1u; }
};

// The group must not be null. Note 60 is bit 28 of word 1; the mask with 3 keeps the word index
// within four words, which cover 128 notes.
bool in_group(const instruments::AltAssign* group, int32_t note) {
  return (group->bits[(note >> 5) & 3] >> (note & 31)) & 1u;
}

// The quietest Held or Released voice below `limit`, -1 when there is none.
int32_t quietest_released(int32_t limit, const VoiceSet* spare) {
  Engine& en = engine();
  int32_t best = -1;
  int32_t best_loudness = INT32_MAX;
  for (int32_t i = 0; i < limit; ++i) {
    const Voice& v = en.voices[i];
    // Playing and Dying voices are no candidates here; allocate_voice falls back to them by
    // itself.
    if (!(v.state & (VoiceHeld | VoiceReleased))) continue;
    if (spare && spare->has(i)) continue;
    const int32_t loudness = voice_loudness(v);
    // The strict comparison lets the lowest index win among equally loud voices.
    if (loudness < best_loudness) {
      best = i;
      best_loudness = loudness;
    }
  }
  return best;
}

// Kills the voices the new note displaces, then finds a slot in order of preference: a free one,
// one beyond upperVoices, the quietest Held or Released voice, and last the quietest voice in
// whatever state. Voices in spare are neither killed nor stolen; -1 means that no slot could be
// taken.
int32_t allocate_voice(const midi::MidiEvent& e, const VoiceSet* spare) {
  Engine& en = engine();
  const int32_t c = e.channel;
  const int32_t note = event_note(e);
  const Channel& ch = en.channels[c];
  // With overlapped voices a repeated note kills only its Held or Released predecessors, so those
  // still Playing sound on beside it. Otherwise the mask matches every state.
  const uint8_t kill_mask = settings().overlapped_voices ? (VoiceHeld | VoiceReleased) : 0xFF;
  const instruments::AltAssign* group = instruments::find_altassign(ch.altAssign, note);

  int32_t free_voice = -1;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    if (en.voices[i].state == VoiceFree) {
      free_voice = i;
      break;
    }
  }
  // The kills apply even when a free slot was found. They yield no slot for this note, because a
  // killed voice is Dying and not yet Free.
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state == VoiceFree || v.channel != c || (spare && spare->has(i))) continue;
    if ((v.note == note && (v.state & kill_mask)) || ch.mono || (group && in_group(group, v.note))) {
      voice_kill(v);
    }
  }
  if (free_voice >= 0) return free_voice;
  if (en.upperVoices < en.maxVoices) return en.upperVoices++;

  int32_t stolen = quietest_released(en.upperVoices, spare);
  if (stolen >= 0) {
    ++en.cutNotes;
  } else {
    ++en.lostNotes;
    int32_t best_loudness = INT32_MAX;
    for (int32_t i = 0; i < en.upperVoices; ++i) {
      if (spare && spare->has(i)) continue;
      const int32_t loudness = voice_loudness(en.voices[i]);
      // The test for stolen < 0 accepts the first unspared voice even at a loudness of INT32_MAX,
      // so -1 remains only if every voice was spared or none existed.
      if (stolen < 0 || loudness < best_loudness) {
        stolen = i;
        best_loudness = loudness;
      }
    }
    if (stolen < 0) return -1;
  }
  voice_free(en.voices[stolen]);
  return stolen;
}

// The program slot whose loop timeout a Held voice obeys, none when there is none.
const instruments::ProgramSlot* timeout_slot(const Voice& v) {
  const Channel& ch = engine().channels[v.channel];
  if (ch.specialPatch != 0) return nullptr;
  const bool drum = is_drum_channel(v.channel);
  // Drum slots are indexed by note, melodic slots by program. A bank that does not exist falls
  // back to bank 0.
  const int32_t index = drum ? v.note : ch.program;
  if (index < 0 || index > 127) return nullptr;
  const instruments::ToneBank* bank = instruments::tone_bank(drum, ch.bank);
  if (bank == nullptr) bank = instruments::tone_bank(drum, 0);
  return bank ? &bank->slots[index] : nullptr;
}

void arm_loop_timeout(Voice& v) {
  const instruments::ProgramSlot* slot = timeout_slot(v);
  if (slot == nullptr || slot->loopTimeout == 0) return;
  const Engine& en = engine();
  // The timeout counts in seconds stretched by the time ratio: at 44100 Hz, a loopTimeout of 2 and
  // a ratio of 1, it falls 88200 samples after currentTime. Both the span and the sum saturate, so
  // a long timeout cannot wrap into the past.
  const double span = static_cast<double>(common::output_rate()) * slot->loopTimeout * en.timeRatio;
  v.timeout = saturate_int32(static_cast<double>(en.currentTime) + saturate_int32(span));
}

// Splits a started voice into two: the original, made softer, and a copy with its own detuning,
// position and delay. The voice must have been through voice_set_amp, as its panned value selects
// the copy's position.
void start_chorus_voice(int32_t vi) {
  Engine& en = engine();
  Voice& v = en.voices[vi];
  const int32_t c = v.channel;
  Channel& ch = en.channels[c];

  int32_t wi = -1;
  for (int32_t i = 0; i < en.maxVoices; ++i) {
    if (en.voices[i].state == VoiceFree) {
      wi = i;
      break;
    }
  }
  if (wi >= 0) {
    en.upperVoices = std::max(en.upperVoices, wi + 1);
  } else {
    en.upperVoices = en.maxVoices;
    wi = quietest_released(en.upperVoices, nullptr);
    // Only a Held or Released voice is given up for chorus. With none to take, the original stays
    // alone at its full velocity, which is why the velocities change only after this point.
    if (wi < 0) return;
    voice_free(en.voices[wi]);
  }

  Voice& w = en.voices[wi];
  w = v;
  const int32_t velocity = v.velocity;
  // The fractions are cut off: velocity 64 becomes 44 for the original and 38 for the copy.
  v.velocity = static_cast<uint8_t>(0.7 * velocity);
  w.velocity = static_cast<uint8_t>(0.6 * velocity);

  const int32_t level = ch.chorusLevel;
  const double detune = tables().fineBend[level & 255];
  // At centred bend (8192) a level of 40 gives 8232, so the frequency is divided; at bend 8000 the
  // sum is 8040 and it is multiplied.
  w.origFrequency = saturate_int32(level + ch.pitchBend < 8192 ? w.origFrequency * detune
                                                                : w.origFrequency / detune);
  w.cacheEntry = nullptr;

  if (!output_is_mono()) {
    double delay_factor;
    if (w.panned == kPanCentre) {
      // For centred voices the copy's position moves on by one with each chorus note, from 32 up
      // to 95 and back to 32.
      w.panning = en.chorusPan[c] + 32;
      en.chorusPan[c] = static_cast<uint8_t>((en.chorusPan[c] + 1) & 63);
      delay_factor = 0.003;
    } else if (w.panning < 32) {
      w.panning = 127;
      delay_factor = 0.02;
    } else if (w.panning < 96) {
      // Between 32 and 95 the copy goes to the outer edge of the side it is already on; the outer
      // ranges above and below send it to the opposite edge with the longer delay.
      w.panning = w.panning < 64 ? 0 : 127;
      delay_factor = 0.003;
    } else {
      w.panning = 0;
      delay_factor = 0.02;
    }
    // At 44100 Hz the factor 0.003 gives 132 samples.
    w.delay = static_cast<int32_t>(common::output_rate() * delay_factor);
  } else {
    w.delay = 0;
  }

  // Both velocities changed, so both amplitudes are recomputed; only the copy has a new
  // origFrequency and needs its pitch set again.
  voice_set_amp(v);
  apply_amplitude(v);
  voice_set_amp(w);
  apply_amplitude(w);
  voice_set_pitch(w);
  send_note_event(w);
}

}  // namespace

int32_t event_note(const midi::MidiEvent& e) {
  if (is_drum_channel(e.channel)) return e.a & 0x7F;
  const Engine& en = engine();
  // The mask also wraps negative sums: key 2 with a shift of -5 becomes 125.
  return (e.a + en.channels[e.channel & 31].keyShift + en.globalKeyShift) & 0x7F;
}

void send_note_event(const Voice& v) {
  if (engine().silent) return;
  send_event(common::EventNote, v.state, v.channel, v.note, v.velocity);
}

void voice_free(Voice& v) {
  v.state = VoiceFree;
  send_note_event(v);
}

int32_t voice_alloc(const midi::MidiEvent& event) { return allocate_voice(event, nullptr); }

instruments::NoteRequest note_request(const midi::MidiEvent& e) {
  const Engine& en = engine();
  const Channel& ch = en.channels[e.channel];
  const bool drum = is_drum_channel(e.channel);
  instruments::NoteRequest request;
  request.special_patch = ch.specialPatch;
  request.drum = drum;
  request.bank = ch.bank;
  request.program = ch.program;
  request.map_id = ch.mapId;
  // This is the key as received, not event_note, since the shift is passed separately in
  // key_shift.
  request.note = e.a;
  request.velocity = e.b;
  // The key shifts move the sounding pitch with the voice's note.
  request.key_shift = drum ? 0 : ch.keyShift + en.globalKeyShift;
  return request;
}

void key_on(const midi::MidiEvent& e) {
  Engine& en = engine();
  const int32_t c = e.channel;
  const Channel& ch = en.channels[c];

  instruments::NoteChoice choices[instruments::kMaxNoteChoices];
  const int32_t count =
      std::min(instruments::select_note_samples(note_request(e), choices), instruments::kMaxNoteChoices);
  if (count <= 0) return;

  VoiceSet taken;
  int32_t voices[instruments::kMaxNoteChoices];
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    // All layers get their voices before one is started. The taken set keeps a later layer, which
    // has the same channel and note, from killing or stealing an earlier one.
    const int32_t vi = allocate_voice(e, &taken);
    if (vi < 0) continue;
    taken.add(vi);
    Voice& v = en.voices[vi];
    v.state = VoicePlaying;
    v.sample = choices[i].sample;
    v.origFrequency = choices[i].frequency;
    voices[n++] = vi;
  }

  const int32_t note = event_note(e);
  int32_t note_id = 0;
  // Each note-on of a key gets the next number, starting at 0, and all its layers share it.
  // key_off counts in step, so the oldest note-on is released first.
  if (settings().overlapped_voices) note_id = en.noteOnCount[c][note]++;

  for (int32_t i = 0; i < n; ++i) {
    voice_start(e, voices[i], note_id, n - 1 - i);
    const Voice& v = en.voices[voices[i]];
    // Pre-resampled samples have a sampleRate of 0 and voice_set_pitch leaves them alone, so a
    // copy could not be detuned.
    if (ch.chorusLevel != 0 && v.state != VoiceFree && v.sample->sampleRate != 0) {
      start_chorus_voice(voices[i]);
    }
  }
}

void voice_start(const midi::MidiEvent& e, int32_t vi, int32_t note_id, int32_t more_to_come) {
  Engine& en = engine();
  Voice& v = en.voices[vi];
  const int32_t c = e.channel;
  Channel& ch = en.channels[c];
  // This reference keeps pointing at the chosen Sample even after the cache has replaced v.sample
  // below.
  const Sample& s = *v.sample;

  v.state = VoicePlaying;
  v.channel = static_cast<uint8_t>(c);
  v.note = static_cast<uint8_t>(event_note(e));
  v.velocity = e.b;

  v.position = 0;
  if (ch.specialPatch != 0) {
    if (const instruments::SpecialPatch* patch = instruments::special_patch(ch.specialPatch)) {
      // Positions carry 12 fraction bits: a startOffset of 100 becomes 409600. Past the end of the
      // data an unlooped sample is not started at all, while a looped one past its loop end begins
      // at loopStart.
      const int64_t offset = static_cast<int64_t>(std::max(patch->startOffset, 0)) << 12;
      if (!(s.modes & MODE_LOOP)) {
        if (s.dataLength < offset) {
          v.state = VoiceFree;
          return;
        }
        v.position = static_cast<int32_t>(offset);
      } else {
        v.position = s.loopEnd < offset ? s.loopStart : static_cast<int32_t>(offset);
      }
    }
  }
  // voice_set_pitch keeps the sign of the old increment, so zero makes a reused voice start
  // forwards.
  v.increment = 0;
  v.delay = 0;
  v.modulationDepth = ch.modulationDepth;
  v.noteId = note_id;

  v.tremoloPhase = 0;
  v.tremoloSweepPosition = 0;
  v.tremoloSweepStep = s.tremoloSweepStep;
  v.tremoloPhaseStep = s.tremoloPhaseStep;
  v.tremoloVolume = 1.0;
  v.vibratoSweepPosition = 0;
  v.vibratoSweepStep = s.vibratoSweepStep;

  if (settings().nrpn_vibrato && ch.vibratoRatio != 0 && s.vibratoDepth > 0) {
    v.vibratoControlRatio = ch.vibratoRatio;
    v.vibratoDepth = ch.vibratoDepth;
    v.vibratoDelay = ch.vibratoDelay;
    // Kept as the voice's own rate, so that pitch changes do not fall back to the
    // Sample's rate.
    v.sampleVibratoRatio = ch.vibratoRatio;
  } else {
    v.vibratoControlRatio = s.vibratoControlRatio;
    v.vibratoDepth = s.vibratoDepth;
    v.vibratoDelay = 0;
    v.sampleVibratoRatio = s.vibratoControlRatio;
  }
  v.vibratoPhase = 0;
  v.vibratoCounter = 0;
  std::memset(v.vibratoIncrements, 0, sizeof v.vibratoIncrements);

  const DrumParams* drum = is_drum_channel(c) ? ch.drumParams[v.note] : nullptr;
  if (drum && drum->pan != -1) {
    v.panning = drum->pan;
  } else {
    // A pan of -1 means unset: the drum's own value comes first, then the channel's, then the
    // sample's.
    v.panning = ch.panning != -1 ? ch.panning : s.panning;
  }

  v.portaControlRatio = 0;
  v.portaCounter = 0;
  v.portaStep = 0;
  v.portaPitch = 0;
  if (ch.portamento) {
    if (ch.portaControlRatio == 0) {
      update_portamento_time(c);
      // If no glide speed results, portamento is switched off for the channel, which also lets the
      // cache lookup below take place.
      if (ch.portaControlRatio == 0) ch.portamento = 0;
    }
    if (ch.portaControlRatio != 0) {
      if (ch.lastNoteFine == -1) {
        ch.lastNoteFine = v.note * 256;
        ch.portaControlRatio = 0;  // no glide for the first note
      } else {
        v.portaStep = ch.portaStep;
        v.portaControlRatio = ch.portaControlRatio;
        v.portaCounter = 0;
        // The glide starts at the previous note, in 1/256 semitones: from note 60 to note 64 this
        // is 15360 - 16384 = -1024, four semitones below the target.
        v.portaPitch = ch.lastNoteFine - v.note * 256;
        if (v.portaPitch == 0) v.portaControlRatio = 0;
      }
    }
  }
  // Only the last layer moves the glide origin; done earlier, the remaining layers would start
  // from the new note and not glide.
  if (more_to_come == 0) ch.lastNoteFine = v.note * 256;

  v.cacheEntry = nullptr;
  // A pair the prescan cached plays its pre-resampled copy (a plain copy at 4096).
  if (ch.portamento == 0) {
    if (CacheEntry* entry = cache_lookup(v.sample, v.note, v.origFrequency)) {
      v.sample = entry->resampled;
      v.cacheEntry = entry;
    }
  }

  voice_set_pitch(v);
  voice_set_amp(v);

  v.controlCounter = 0;
  if (s.modes & MODE_ENVELOPE) {
    v.envelopeStage = 0;
    v.envelopeVolume = 0;
    if (envelope_next_stage(v)) return;
  } else {
    v.envelopeIncrement = 0;
  }
  apply_amplitude(v);
  v.timeout = -1;
  // A start of 0 means not yet set. Adding 1 keeps a note at time 0 from storing that same value.
  if (more_to_come == 0 && ch.reverbGroup != nullptr && ch.reverbGroup->start == 0) {
    ch.reverbGroup->start = en.currentTime + 1;
  }
  send_note_event(v);
}

// Samples with an envelope jump to stage 3 and get a new amplitude at once; the others only change
// state, and the state test spares them a repeated event.
void voice_release(Voice& v) {
  if (v.sample->modes & MODE_ENVELOPE) {
    v.state = VoiceReleased;
    send_note_event(v);
    v.envelopeStage = 3;
    if (envelope_next_stage(v)) return;
    apply_amplitude(v);
  } else if (v.state != VoiceReleased) {
    v.state = VoiceReleased;
    send_note_event(v);
  }
}

// The slot stays occupied until the short fade-out has ended, so it cannot be handed out
// immediately.
void voice_kill(Voice& v) {
  v.state = VoiceDying;
  send_note_event(v);
}

void voice_hold(Voice& v) {
  v.state = VoiceHeld;
  arm_loop_timeout(v);
  send_note_event(v);
}

void key_off(const midi::MidiEvent& e) {
  Engine& en = engine();
  const int32_t c = e.channel;
  const int32_t note = event_note(e);
  int32_t note_id = 0;
  if (settings().overlapped_voices) {
    // Equal counters mean that every counted note-on already had its key-up. After two note-ons
    // the first two key-ups take numbers 0 and 1, and a third stops here.
    if (en.noteOffCount[c][note] == en.noteOnCount[c][note]) {
      common::message(common::MessageKind::Warning, common::MessageLevel::DebugDetail,
                        "channel=%d, note=%d: Voice is already OFF", c, note);
      return;
    }
    note_id = en.noteOffCount[c][note]++;
  }
  const bool pedal = en.channels[c].sustain != 0;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    // The loop goes on after a match, because layers and the chorus copy carry the same noteId and
    // must be let go together.
    if (v.state != VoicePlaying || v.channel != c || v.note != note || v.noteId != note_id) continue;
    if (pedal) {
      voice_hold(v);
    } else {
      voice_release(v);
    }
  }
}

void channel_notes_off(int32_t c) {
  Engine& en = engine();
  common::message(common::MessageKind::Info, common::MessageLevel::Debug, "All notes off on channel %d", c);
  const bool pedal = en.channels[c].sustain != 0;
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state != VoicePlaying || v.channel != c) continue;
    if (pedal) {
      voice_hold(v);
    } else {
      voice_release(v);
    }
  }
  // Numbering can restart at 0 because no voice of the channel is Playing any more, and key_off
  // looks at Playing voices only.
  std::memset(en.noteOnCount[c], 0, sizeof en.noteOnCount[c]);
  std::memset(en.noteOffCount[c], 0, sizeof en.noteOffCount[c]);
}

void channel_sounds_off(int32_t c) {
  Engine& en = engine();
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    // The pedal is ignored here, so Held voices are silenced too.
    if (v.channel == c && !(v.state & (VoiceFree | VoiceDying))) voice_kill(v);
  }
  std::memset(en.noteOnCount[c], 0, sizeof en.noteOnCount[c]);
  std::memset(en.noteOffCount[c], 0, sizeof en.noteOffCount[c]);
}

void channel_drop_sustain(int32_t c) {
  Engine& en = engine();
  for (int32_t i = 0; i < en.upperVoices; ++i) {
    Voice& v = en.voices[i];
    if (v.state == VoiceHeld && v.channel == c) voice_release(v);
  }
}

void voice_set_pitch(Voice& v) {
  const Sample& s = *v.sample;
  if (s.sampleRate == 0) return;  // pre-resampled: plays at its own increment
  const common::RunSettings& opt = settings();
  Channel& ch = engine().channels[v.channel];
  if (!opt.modulation_wheel) v.modulationDepth = 0;
  if (!opt.portamento) v.portaControlRatio = 0;

  // Starting from the voice's own rate each time restores it once the modulation depth is back at
  // 0.
  v.vibratoControlRatio = v.sampleVibratoRatio;
  if (v.vibratoControlRatio != 0 || v.modulationDepth > 0) {
    if (v.modulationDepth > 0) {
      v.vibratoControlRatio = common::output_rate() / 384;
      v.vibratoDelay = 0;
    }
    // The stored increments belong to the old pitch and must be computed anew; a moving pitch
    // cannot use a cached copy either.
    std::memset(v.vibratoIncrements, 0, sizeof v.vibratoIncrements);
    v.cacheEntry = nullptr;
  }

  // Tuning and bend share a scale of 8192 per semitone. Coarse tuning 66 with fine tuning 64 gives
  // 16384, two semitones up; a bend sensitivity of 2 at full bend 16383 adds 16382.
  const int32_t tune = ((ch.rpnValues[kParamCoarseTuning] - 64) * 64 + (ch.rpnValues[kParamFineTuning] - 64)) * 128;
  const int32_t bend = ch.rpnValues[kParamBendSensitivity] * (ch.pitchBend - 8192);
  if (v.portaControlRatio == 0) {
    if (tune == 0 && ch.pitchBend == 8192) {
      v.frequency = v.origFrequency;
    } else {
      // The factor is shared by the channel's voices, and 0.0 marks it as not computed. Whatever
      // changes bend or tuning has to reset it, or voices keep the old pitch.
      if (ch.pitchFactor == 0.0) ch.pitchFactor = pitch_factor(tune + bend);
      v.frequency = saturate_int32(v.origFrequency * ch.pitchFactor);
      if (v.frequency != v.origFrequency) v.cacheEntry = nullptr;
    }
  } else {
    // portaPitch times 32 brings 1/256 semitones to the same scale. The glide differs per voice,
    // so this factor is not stored in the channel.
    const int64_t t = static_cast<int64_t>(tune) + bend + static_cast<int64_t>(v.portaPitch) * 32;
    const int32_t offset = static_cast<int32_t>(std::clamp<int64_t>(t, -kMaxPitchOffset, kMaxPitchOffset));
    v.frequency = saturate_int32(v.origFrequency * pitch_factor(offset));
    v.cacheEntry = nullptr;
  }

  const double root = std::max(s.rootFreq, 1);
  // The increment is the source step per output sample with 12 fraction bits: a 22050 Hz sample
  // played at its root frequency into 44100 Hz output gives 2048. Below, a minimum of 1 keeps the
  // position moving.
  const double a = static_cast<double>(s.sampleRate) * v.frequency * 4096.0 /
                       (static_cast<double>(common::output_rate()) * root) + 0.5;
  int32_t increment = std::max(saturate_int32(a), 1);
  // A voice running backwards through its sample keeps that direction when its pitch changes.
  if (v.increment < 0) increment = -increment;
  v.increment = increment;
}

void voice_set_amp(Voice& v) {
  const Engine& en = engine();
  const Channel& ch = en.channels[v.channel];
  const long double a = static_cast<long double>(v.velocity) * en.masterVolume * ch.volume * ch.expression *
                        v.sample->volume;
  if (output_is_mono()) {
    v.panned = kPanCentre;
    v.leftAmp = static_cast<double>(a * 0x1p-21L);
    return;
  }
  const int32_t p = v.panning;
  // Positions 61 to 67 count as centre, below 5 as fully left and above 123 as fully right. The
  // one-sided modes put their amplitude in leftAmp, even for the right side, and leave rightAmp as
  // it was.
  if (p >= 61 && p <= 67) {
    v.panned = kPanCentre;
    v.leftAmp = static_cast<double>(a * 0x1p-21L);
  } else if (p < 5) {
    v.panned = kPanLeft;
    v.leftAmp = static_cast<double>(a * 0x1p-20L);
  } else if (p > 123) {
    v.panned = kPanRight;
    v.leftAmp = static_cast<double>(a * 0x1p-20L);
  } else {
    v.panned = kPanStereo;
    // The scales meet: 64 * 2^-27 equals the centre's 2^-21, and 128 * 2^-27 would equal the 2^-20
    // of a single side. Position 32 weights left by 95 and right by 32.
    v.leftAmp = static_cast<double>(a * (127 - p) * 0x1p-27L);
    v.rightAmp = static_cast<double>(a * p * 0x1p-27L);
  }
}

}  // namespace melvanor::synth
