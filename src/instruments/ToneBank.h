#pragma once
// Tone banks and drum sets: 128 programs (or drum notes) each, filled with patch names
// by the configuration, marked by the song, loaded before playing.
#include <cstdint>

#include "instruments/Instrument.h"

namespace melvanor::instruments {

// The slot's instrument while a song needs it but it is not loaded yet.
inline Instrument* const LOAD_PENDING = reinterpret_cast<Instrument*>(~static_cast<uintptr_t>(0));

struct ProgramSlot {
  char* name = nullptr;     // patch file name, owned; none = nothing assigned
  char* comment = nullptr;  // owned; shown by interfaces
  Instrument* instrument = nullptr;  // none, LOAD_PENDING or the loaded instrument
  int8_t note = -1;
  int8_t pan = -1;
  int8_t stripLoop = -1;
  int8_t stripEnvelope = -1;
  int8_t stripTail = -1;
  uint8_t loopTimeout = 0;  // seconds, 0 = unlimited (0..255)
  int16_t amp = -1;         // percent, -1 = automatic
};

struct AltAssign {
  uint32_t bits[4] = {};  // note k is bit k & 31 of word k >> 5
  AltAssign* next = nullptr;
};

struct ToneBank {
  ProgramSlot slots[128];
  AltAssign* altAssign = nullptr;
};

constexpr int32_t kBanks = 128;
// Tone bank 0 and drum set 0 always exist; others appear when first named.
ToneBank* tone_bank(bool is_drum, int32_t bank);
void create_tone_bank(bool is_drum, int32_t bank);

// Instrument maps: ids 0..9 ("sc55" .. "xgdrum"), -1 = none.
enum InstrumentMapId : int32_t {
  kMapNone = -1,
  kMapSc55 = 0,
  kMapSc55Drum = 1,
  kMapSc88 = 2,
  kMapSc88Drum = 3,
  kMapSc88Pro = 4,
  kMapSc88ProDrum = 5,
  kMapXg = 6,
  kMapXgSfx64 = 7,
  kMapXgSfx126 = 8,
  kMapXgDrum = 9,
};
constexpr int32_t kInstrumentMaps = 10;
const char* instrument_map_name(int32_t map_id);
int32_t instrument_map_id(const char* name);  // -1 when unknown
// 0 = no change, 1 = mapped by the bank's own table, 2 = bank 0's table tried.
int32_t map_instrument(int32_t map_id, int32_t& bank, int32_t& program);
void set_instrument_map(int32_t map_id, int32_t bank, int32_t program, int32_t new_bank, int32_t new_program);

// The default instrument (-P) and the program base (0 or 1) for messages.
Instrument*& default_instrument();
int32_t& progbase();

// What a note-on needs to know about its channel to choose samples.
struct NoteRequest {
  int32_t special_patch = 0;  // 0 = none
  bool drum = false;
  int32_t bank = 0;
  int32_t program = 0;        // -1 = the default instrument
  int32_t map_id = kMapNone;
  int32_t note = 0;
  int32_t velocity = 0;
  int32_t key_shift = 0;      // the global key shift of the playback loop
};
struct NoteChoice {
  Sample* sample;
  int32_t frequency;  // key frequency, 1/1000 Hz
};
constexpr int32_t kMaxNoteChoices = 32;
// Fills at most 32 choices; returns how many.
int32_t select_note_samples(const NoteRequest& request, NoteChoice* choices);

// Loads every slot marked LOAD_PENDING (banks 127 down to 0, tone bank before drum
// set) and returns the number of failures. With poll_interface the interface is read
// before each named load; an ending command (1, 2, 11, 13) stops the loading and is
// stored in *ending_command (CmdNone otherwise), the slots not reached stay marked.
// The failure count and the command are kept apart because their values overlap.
int32_t load_pending_instruments(bool poll_interface, int32_t* ending_command = nullptr);
// SoundFonts of order 0, then the slot's patch file, then SoundFonts of order 1; the
// tables are not changed.
Instrument* load_instrument_slot(bool is_drum, int32_t bank, int32_t program);
// The slot's instrument (bank 0 when the bank does not exist), loaded now when it is
// pending; a bank other than 0 falls back to bank 0's instrument and keeps it.
Instrument* instrument_for_program(bool is_drum, int32_t bank, int32_t program);
void clear_pending_marks();
// Frees the SoundFont instruments of the slots, empties every slot and clears the patch
// cache (which keeps the default instrument).
void unload_instruments();
void free_special_patches(int32_t number);  // negative: all
// 0, or -1 (nothing changed) when the patch cannot be loaded.
int32_t load_default_instrument(const char* name);

// Groups are allocated with new; "clear" as the first item frees the list.
AltAssign* parse_altassign(AltAssign* list, char** items, int32_t count);
AltAssign* find_altassign(AltAssign* list, int32_t note);

}  // namespace melvanor::instruments
