#pragma once
// The note logic: note-on with voice allocation and stealing, note-off and sustain,
// the chorus double voice, and the two computations every controller change ends in
// (voice pitch and voice amplitude).
#include <cstdint>

#include "instruments/ToneBank.h"
#include "midi/MidiEvent.h"
#include "synth/Voice.h"

namespace melvanor::synth {

// The note of an event: a drum channel's note as it is, otherwise shifted by the
// channel's and the global key shift (modulo 128).
int32_t event_note(const midi::MidiEvent& event);

// What the instrument side needs to choose the samples of a note-on on its channel.
instruments::NoteRequest note_request(const midi::MidiEvent& event);
void key_on(const midi::MidiEvent& event);
void key_off(const midi::MidiEvent& event);

// A voice index for the note-on (after the kill rules); never fails while the
// polyphony is at least 1.
int32_t voice_alloc(const midi::MidiEvent& event);
// moreToCome: how many voices of the same note-on follow this one.
void voice_start(const midi::MidiEvent& event, int32_t voice, int32_t note_id, int32_t more_to_come);
void voice_release(Voice& v);
void voice_kill(Voice& v);
// Key up with the pedal down: Held, with the loop timeout armed.
void voice_hold(Voice& v);

void channel_notes_off(int32_t channel);
void channel_sounds_off(int32_t channel);
void channel_drop_sustain(int32_t channel);

// Recomputes frequency and increment from bend, tuning and portamento.
void voice_set_pitch(Voice& v);
// Recomputes leftAmp, rightAmp and the mix mode from velocity, volumes and panning.
void voice_set_amp(Voice& v);

// Interface note event with the voice's state (nothing while the engine is silent).
void send_note_event(const Voice& v);
// The voice becomes Free and the interface hears of it.
void voice_free(Voice& v);

}  // namespace melvanor::synth
