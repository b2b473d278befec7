/*
 * Looks up the text shown for a channel's instrument: the drum mask, the program's sign and the
 * kind of song are tested first, and tone bank comments are read last.
 */
#include "synth/ChannelInstrumentName.h"

#include "instruments/Instrument.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "synth/Engine.h"

namespace melvanor::synth {

const char* channel_instrument_name(int32_t c) {
  const Channel& ch = engine().channels[c & 31];
  if (is_drum_channel(c)) return "";
  if (ch.program < 0) return "Special Program";
  if (const midi::SongInfo* song = midi::current_song_info(); song != nullptr && song->is_module()) {
    const instruments::SpecialPatch* patch = ch.specialPatch != 0 ? instruments::special_patch(ch.specialPatch) : nullptr;
    return patch != nullptr && patch->name != nullptr ? patch->name : "MOD";
  }
  const instruments::ToneBank* bank = instruments::tone_bank(false, ch.bank);
  if (bank == nullptr) bank = instruments::tone_bank(false, 0);
  // The program is 0..127 here, as negative values have returned above. A bank that exists but has
  // no comment in this slot falls through to bank 0 below.
  if (bank != nullptr && bank->slots[ch.program].comment != nullptr) return bank->slots[ch.program].comment;
  const instruments::ToneBank* bank0 = instruments::tone_bank(false, 0);
  const char* comment = bank0 != nullptr ? bank0->slots[ch.program].comment : nullptr;
  return comment != nullptr ? comment : "";
}

}  // namespace melvanor::synth
