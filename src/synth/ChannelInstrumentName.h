#pragma once
// What the interfaces show as the instrument of a channel.
#include <cstdint>

namespace melvanor::synth {

// Empty for a drum channel; "Special Program" for a channel that plays the default
// instrument (program -1); in a module song the name of the channel's special patch,
// or "MOD" when it has none; otherwise the comment of the channel's program in its tone
// bank (bank 0 when that bank does not exist) or, when that slot has none, of the same
// program in bank 0 (empty when neither has one).
const char* channel_instrument_name(int32_t channel);

}  // namespace melvanor::synth
