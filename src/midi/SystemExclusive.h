#pragma once
// GS, XG and GM system-exclusive messages, the system mode they set, and the GS/XG
// rules for instrument maps and banks at program changes.
#include <cstdint>

#include "midi/MidiEvent.h"

namespace melvanor::midi {

enum SystemMode : int32_t { kSystemNone = 0, kSystemGm = 1, kSystemGs = 2, kSystemXg = 3 };

int32_t system_mode();
// a = 1, 2 or 3 selects GM, GS or XG; any other value derives the mode from the
// current song's manufacturer byte (0x41 GS, 0x43 XG, 0x7E GM, else none).
void system_mode_from_reset(int32_t value);
// The mode that system_mode_from_reset(value) sets, without setting it.
int32_t system_mode_for_reset(int32_t value);
// The instrument map a channel starts with: "xgdrum" or "xg" in XG mode, else none.
// default_map(channel) asks the reader's working drum mask.
int32_t default_map(int32_t channel);
int32_t default_map_for(bool drum);

// `data` starts after 0xF0 and `length` counts every byte up to the closing 0xF7.
// Returns 1 and fills `out` (time left 0) when the message makes an event.
int32_t interpret_sysex(const uint8_t* data, int32_t length, MidiEvent& out);

// The GS/XG part of a program change on channel c with the bank-select values given
// so far (-1 = never given). `drum` is the channel's drum state on entry; XG bank
// selects may change it (the caller applies it, leaving locked channels alone). May
// change the instrument map. Returns the bank that the program change selects,
// starting from `bank`.
int32_t program_change_bank(int32_t channel, int32_t bank_msb, int32_t bank_lsb, bool& drum, int32_t& map_id,
                            int32_t bank);

}  // namespace melvanor::midi
