#pragma once
// The conversion pass that every song goes through at the end of reading: channel
// mapping into 32 channels, instrument marking, removal of the leading silence and
// tick times turned into output samples.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::midi {

// Samples per tick in 16.16 fixed point: the integer part and the 16-bit fraction.
struct TempoStep {
  int64_t samples_per_tick;
  int32_t correction;
};
// tempo in microseconds per quarter note, divisions in ticks per quarter note, at the
// output rate. Exact: tempo x rate x 65536 / (1000000 x divisions), truncated.
TempoStep tempo_step(int32_t tempo, int32_t divisions);
// Makes tempo_step the step of the conversion pass (and reports it).
void set_tempo_step(int32_t tempo, int32_t divisions);

// Adds ME_NOTE_STEP at every beat up to the last event; nothing for divisions <= 0.
void add_beat_steps(int32_t divisions);

// The time signatures of the list (channel 0 events), with a 4/4 entry at time 0 when
// the first one comes later; at most `capacity`. Returns how many were stored.
int32_t collect_time_signatures(MidiEvent* out, int32_t capacity);

// Builds the final array (ending with ME_EOT) from the event list and releases the
// list. Returns none, with the list released, when the song cannot be converted.
MidiEvent* convert_events(int32_t divisions, int32_t& count, int32_t& total_samples);

}  // namespace melvanor::midi
