#pragma once
// The one event record that every song reader produces and the engine plays.
#include <cstdint>

namespace melvanor::midi {

enum EventType : uint8_t {
  ME_NONE = 0,
  ME_NOTEOFF = 1,
  ME_NOTEON = 2,
  ME_KEYPRESSURE = 3,
  ME_PROGRAM = 4,
  ME_CHANNEL_PRESSURE = 5,
  ME_PITCHWHEEL = 6,
  ME_TONE_BANK_MSB = 7,
  ME_TONE_BANK_LSB = 8,
  ME_MODULATION_WHEEL = 9,
  ME_MAINVOLUME = 10,
  ME_PAN = 11,
  ME_EXPRESSION = 12,
  ME_SUSTAIN = 13,
  ME_PORTAMENTO_TIME = 14,
  ME_PORTAMENTO = 15,
  ME_DATA_ENTRY_MSB = 16,
  ME_REVERB_EFFECT = 17,
  ME_CHORUS_EFFECT = 18,
  ME_RPN_INC = 19,
  ME_RPN_DEC = 20,
  ME_NRPN_LSB = 21,
  ME_NRPN_MSB = 22,
  ME_RPN_LSB = 23,
  ME_RPN_MSB = 24,
  ME_ALL_SOUNDS_OFF = 25,
  ME_RESET_CONTROLLERS = 26,
  ME_ALL_NOTES_OFF = 27,
  ME_MONO = 28,
  ME_POLY = 29,
  ME_RANDOM_PAN = 30,
  ME_SET_PATCH = 31,
  ME_DRUMPART = 32,
  ME_KEYSHIFT = 33,
  ME_TEMPO = 34,
  ME_CHORUS_TEXT = 35,
  ME_LYRIC = 36,
  ME_MARKER = 37,
  ME_INSERT_TEXT = 38,
  ME_TEXT = 39,
  ME_KARAOKE_LYRIC = 40,
  ME_MASTER_VOLUME = 41,
  ME_RESET = 42,
  ME_NOTE_STEP = 43,
  ME_PATCH_OFFS = 44,
  ME_WRD = 45,
  ME_TIMESIG = 46,
  ME_LAST = 254,
  ME_EOT = 255,
};

// While reading, `time` is in MIDI ticks; in the final array it is in output samples.
struct MidiEvent {
  int32_t time;
  uint8_t type;
  uint8_t channel;
  uint8_t a;
  uint8_t b;
};
// 524288 events of 8 bytes are exactly the 4 MiB allocation limit.
static_assert(sizeof(MidiEvent) == 8);

// The 16-bit value a + 256 b of text, master-volume, note-step and WRD events.
constexpr int32_t event_value16(const MidiEvent& e) { return e.a | (e.b << 8); }

const char* event_name(int32_t code);

}  // namespace melvanor::midi
