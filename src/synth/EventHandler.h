#pragma once
// The engine's event handler: renders audio up to an event's time, then applies it.
// Every audio output mode passes the song's events here. Also the channel operations
// that the handler, the playback loop and the cache prescan share.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::synth {

// 0, or a command code when the user ended the song while audio was rendered.
int32_t handle_event(const midi::MidiEvent& event);

// What an event changes in the channels and the song state (controllers, programs,
// tuning, tempo, resets), without the note, voice and interface updates that only a
// played event makes; a played event and one applied silently during a seek both go
// through it. immediate: data entry reaches the sounding voices at once.
void update_event_state(const midi::MidiEvent& event, bool immediate);

// Applies the channel's rpnValues[index]; immediate: sounding voices follow at once.
void apply_parameter(int32_t channel, int32_t index, bool immediate);
// The parameter index of the channel's current (N)RPN address, -1 when none.
int32_t parameter_index(int32_t channel);
// ME_NRPN_LSB, ME_NRPN_MSB, ME_RPN_LSB or ME_RPN_MSB: one byte of the channel's
// parameter address, and whether it is an NRPN.
void set_parameter_address(int32_t channel, uint8_t type, int32_t value);
// Data entry on the current parameter: `value`, or with delta != 0 the stored value
// moved by delta within 0..127; then applied as by apply_parameter.
void data_entry(int32_t channel, int32_t value, int32_t delta, bool immediate);
void select_program(int32_t channel, int32_t program);
// 1 when the drum bit changed (or was set as asked), 0 when the channel is locked by -D.
int32_t set_drum_channel(int32_t channel, bool on);
void reset_channel_controls(int32_t channel);
void show_controllers(int32_t channel);
void update_portamento_time(int32_t channel);
void portamento_off(int32_t channel);
// Interface event 0x8A for the channel's current program.
void send_program_event(int32_t channel);

// The WRD layer's command operation, which ME_WRD events reach through the trace queue
// (code = the event's channel byte, argument = a + 256 b). The WRD subsystem installs
// it; without one, WRD events are dropped.
using WrdCommandHandler = void (*)(int32_t code, int32_t argument);
void set_wrd_command_handler(WrdCommandHandler handler);
// The installed handler, none without one.
WrdCommandHandler wrd_command_handler();

}  // namespace melvanor::synth
