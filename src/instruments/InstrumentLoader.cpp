// Loading the slots of the tone banks and drum sets: the preload before a song, loading
// on first use, and unloading.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "instruments/PatchLoader.h"
#include "instruments/SoundFontBank.h"
#include "instruments/ToneBank.h"

namespace melvanor::instruments {

namespace {

using common::message;
using common::MessageKind;
using common::MessageLevel;

constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

const char* table_name(bool is_drum) { return is_drum ? "drum set" : "tone bank"; }
// Messages number drum sets and melodic programs from progbase.
int32_t shown_bank(bool is_drum, int32_t bank) { return is_drum ? bank + progbase() : bank; }
int32_t shown_program(bool is_drum, int32_t program) { return is_drum ? program : program + progbase(); }

// Drum sets are SoundFont bank 128 with the drum set as preset and the note as key.
Instrument* soundfont_instrument(int32_t order, bool is_drum, int32_t bank, int32_t program) {
  return is_drum ? load_soundfont_instrument(order, 128, bank, program)
                 : load_soundfont_instrument(order, bank, program, -1);
}

template <typename Visit>
void for_each_slot(Visit visit) {
  for (int32_t i = 0; i < kBanks; ++i) {
    for (bool is_drum : {false, true}) {
      if (ToneBank* bank = tone_bank(is_drum, i)) {
        for (ProgramSlot& slot : bank->slots) visit(slot);
      }
    }
  }
}

}  // namespace

Instrument* load_instrument_slot(bool is_drum, int32_t bank, int32_t program) {
  if (program < 0 || program > 127) return nullptr;
  if (Instrument* font = soundfont_instrument(0, is_drum, bank, program)) return font;

  if (const ToneBank* table = tone_bank(is_drum, bank)) {
    const ProgramSlot& slot = table->slots[program];
    char display_name[64];
    if (is_drum) {
      std::snprintf(display_name, sizeof display_name, "Drumset %d %d(%s)", bank + progbase(), program,
                    kNoteNames[program % 12]);
    } else {
      std::snprintf(display_name, sizeof display_name, "Tonebank %d %d", bank, program + progbase());
    }
    // Drums default to a fixed note (their own) without loop and envelope.
    const int32_t note = slot.note != -1 ? slot.note : (is_drum ? program : -1);
    const int32_t strip_loop = slot.stripLoop != -1 ? slot.stripLoop : (is_drum ? 1 : -1);
    const int32_t strip_envelope = slot.stripEnvelope != -1 ? slot.stripEnvelope : (is_drum ? 1 : -1);
    if (Instrument* patch = load_patch_file(slot.name, slot.pan, slot.amp, note, strip_loop, strip_envelope,
                                            slot.stripTail, display_name)) {
      return patch;
    }
  }
  return soundfont_instrument(1, is_drum, bank, program);
}

int32_t load_pending_instruments(bool poll_interface, int32_t* ending_command) {
  if (ending_command != nullptr) *ending_command = common::CmdNone;
  int32_t failures = 0;
  for (int32_t i = kBanks - 1; i >= 0; --i) {
    for (bool is_drum : {false, true}) {
      ToneBank* bank = tone_bank(is_drum, i);
      if (bank == nullptr) continue;
      for (int32_t j = 0; j < 128; ++j) {
        ProgramSlot& slot = bank->slots[j];
        if (slot.instrument != LOAD_PENDING) continue;
        if (slot.name != nullptr) {
          if (poll_interface) {
            if (common::InterfaceMode* ui = common::current_interface_or_null()) {
              int32_t value = 0;
              const int32_t command = ui->read(value);
              if (common::is_ending_command(command)) {
                if (ending_command != nullptr) *ending_command = command;
                return failures;
              }
            }
          }
          slot.instrument = load_instrument_slot(is_drum, i, j);
          if (slot.instrument == nullptr) {
            message(MessageKind::Error, MessageLevel::Normal, "Couldn't load instrument %s (%s %d, program %d)",
                    slot.name, table_name(is_drum), shown_bank(is_drum, i), shown_program(is_drum, j));
            ++failures;
          }
        } else {
          // Nothing assigned: only a SoundFont can answer.
          slot.instrument = load_instrument_slot(is_drum, i, j);
          if (slot.instrument == nullptr) {
            message(MessageKind::Warning, i == 0 ? MessageLevel::Normal : MessageLevel::Verbose,
                    "No instrument mapped to %s %d, program %d%s", table_name(is_drum), shown_bank(is_drum, i),
                    shown_program(is_drum, j), i == 0 ? " - this instrument will not be heard" : "");
            ++failures;
            // Bank 0 is visited last, so its slot is loaded to stand in for this one.
            ProgramSlot& fallback = tone_bank(is_drum, 0)->slots[j];
            if (i != 0 && fallback.instrument == nullptr) fallback.instrument = LOAD_PENDING;
          }
        }
      }
    }
  }
  return failures;
}

Instrument* instrument_for_program(bool is_drum, int32_t bank, int32_t program) {
  if (program < 0 || program > 127) return nullptr;
  const int32_t used = tone_bank(is_drum, bank) != nullptr ? bank : 0;
  ProgramSlot& slot = tone_bank(is_drum, used)->slots[program];
  if (slot.instrument == LOAD_PENDING) slot.instrument = load_instrument_slot(is_drum, used, program);
  if (slot.instrument != nullptr || used == 0) return slot.instrument;

  ProgramSlot& fallback = tone_bank(is_drum, 0)->slots[program];
  if (fallback.instrument == LOAD_PENDING) fallback.instrument = load_instrument_slot(is_drum, 0, program);
  // Kept in this bank's slot too, so the next lookup finds it directly.
  if (fallback.instrument != nullptr) slot.instrument = fallback.instrument;
  return fallback.instrument;
}

void clear_pending_marks() {
  for_each_slot([](ProgramSlot& slot) {
    if (slot.instrument == LOAD_PENDING) slot.instrument = nullptr;
  });
}

void unload_instruments() {
  // SoundFont instruments belong to the slots; a fallback copy shares its instrument
  // with bank 0, so each is freed once. Patches belong to the patch cache.
  std::vector<Instrument*> fonts;
  for_each_slot([&fonts](ProgramSlot& slot) {
    if (slot.instrument != nullptr && slot.instrument != LOAD_PENDING && slot.instrument->kind == kInstrumentSoundFont) {
      fonts.push_back(slot.instrument);
    }
    slot.instrument = nullptr;
  });
  std::sort(fonts.begin(), fonts.end());
  fonts.erase(std::unique(fonts.begin(), fonts.end()), fonts.end());
  for (Instrument* font : fonts) free_instrument(font);
  clear_patch_cache();
}

void free_special_patches(int32_t number) {
  const int32_t first = number < 0 ? 0 : number;
  const int32_t last = number < 0 ? kSpecialPatches - 1 : number;
  for (int32_t n = first; n <= last && n < kSpecialPatches; ++n) {
    SpecialPatch*& patch = special_patch(n);
    if (patch == nullptr) continue;
    Instrument& instrument = patch->instrument;
    for (int32_t i = 0; i < instrument.sampleCount; ++i) {
      if (instrument.samples[i].ownsData) common::guarded_free(instrument.samples[i].data);
    }
    delete[] instrument.samples;
    common::guarded_free(patch->name);
    delete patch;
    patch = nullptr;
  }
}

int32_t load_default_instrument(const char* name) {
  Instrument* instrument = load_patch_file(name, -1, -1, -1, 0, 0, 0, nullptr);
  if (instrument == nullptr) return -1;
  // The previous default instrument is an entry of the patch cache like any patch
  // (a slot may share it, and loading the same file again returns it), so it stays
  // there and the next clear_patch_cache frees it.
  default_instrument() = instrument;
  common::settings().default_program.fill(-1);
  return 0;
}

}  // namespace melvanor::instruments
