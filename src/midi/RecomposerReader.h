#pragma once
// The Recomposer song reader: RCP and R36 files (4-byte events) and G18 and G36 files
// (6-byte events). Each track's step-timed events become MidiEvents in the event list:
// notes through a per-track queue of gated notes, controllers, programs, tempo
// changes, and exclusive messages built from templates and interpreted like those of
// Standard MIDI Files. Loops and same-measure references are expanded while reading.
#include <cstdint>

#include "io/Url.h"

namespace melvanor::midi {

// Called by read_song after the first four bytes ("RCM-" or "COME") were read and the
// event list was prepared. 0 when the song was read (a broken track only ends it
// early), 1 when it is not a Recomposer song or its header is short or broken.
int32_t read_recomposer(io::URL& stream, const uint8_t* magic, const char* file_name);

// The name of an event command for traces: "NoteOn <note>" below 0x80, else the
// command's name, "Unknown" for codes without one.
const char* command_name(int32_t command);

}  // namespace melvanor::midi
