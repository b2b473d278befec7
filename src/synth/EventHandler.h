#pragma once
// The engine's event handler: renders audio up to an event's time, then applies it.
// Every audio output mode passes the song's events here.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::synth {

// 0, or a command code when the user ended the song while audio was rendered.
int32_t handle_event(const midi::MidiEvent& event);

}  // namespace melvanor::synth
