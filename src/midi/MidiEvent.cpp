/*
 * Turns an event type code into its name, by table for the contiguous codes and by separate tests
 * for the two at the top of the byte range.
 */
#include "midi/MidiEvent.h"

namespace melvanor::midi {

namespace {
// Indexed by the enum value, so the order must match EventType: ME_TEMPO is 34 and its name sits
// at index 34.
constexpr const char* kEventNames[] = {
    "ME_NONE", "ME_NOTEOFF", "ME_NOTEON", "ME_KEYPRESSURE", "ME_PROGRAM",
    "ME_CHANNEL_PRESSURE", "ME_PITCHWHEEL", "ME_TONE_BANK_MSB", "ME_TONE_BANK_LSB",
    "ME_MODULATION_WHEEL", "ME_MAINVOLUME", "ME_PAN", "ME_EXPRESSION", "ME_SUSTAIN",
    "ME_PORTAMENTO_TIME", "ME_PORTAMENTO", "ME_DATA_ENTRY_MSB", "ME_REVERB_EFFECT",
    "ME_CHORUS_EFFECT", "ME_RPN_INC", "ME_RPN_DEC", "ME_NRPN_LSB", "ME_NRPN_MSB",
    "ME_RPN_LSB", "ME_RPN_MSB", "ME_ALL_SOUNDS_OFF", "ME_RESET_CONTROLLERS",
    "ME_ALL_NOTES_OFF", "ME_MONO", "ME_POLY", "ME_RANDOM_PAN", "ME_SET_PATCH",
    "ME_DRUMPART", "ME_KEYSHIFT", "ME_TEMPO", "ME_CHORUS_TEXT", "ME_LYRIC", "ME_MARKER",
    "ME_INSERT_TEXT", "ME_TEXT", "ME_KARAOKE_LYRIC", "ME_MASTER_VOLUME", "ME_RESET",
    "ME_NOTE_STEP", "ME_PATCH_OFFS", "ME_WRD", "ME_TIMESIG",
};
// Checks only the number of names; two swapped entries would still compile.
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == ME_TIMESIG + 1);
}  // namespace

const char* event_name(int32_t code) {
  // The code is a signed int, so negatives are excluded before indexing; 47 to 253 fall through to
  // "Unknown".
  if (code >= 0 && code <= ME_TIMESIG) return kEventNames[code];
  if (code == ME_LAST) return "ME_LAST";
  if (code == ME_EOT) return "ME_EOT";
  return "Unknown";
}

}  // namespace melvanor::midi
