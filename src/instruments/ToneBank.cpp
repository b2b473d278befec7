/*
 * Keeps the global tables that turn a bank and program number into an instrument: tone banks, drum
 * sets, instrument maps, special patches and the default instrument. Banks and map tables are
 * allocated on first use, so a null pointer means "never set up" and lookups must allow for it.
 * set_instrument_map fills the tables that map_instrument later reads to rewrite a bank and
 * program in place. Some accessors return references, through which callers write the globals
 * directly.
 */
#include "instruments/ToneBank.h"

#include <cstring>

#include "common/Memory.h"

namespace melvanor::instruments {

namespace {
ToneBank g_tone_bank0;
ToneBank g_drum_set0;
// The initializer fills element 0 and leaves the other 127 null, so tone_bank(false, 5) gives null
// until create_tone_bank(false, 5) has run.
ToneBank* g_tone_banks[kBanks] = {&g_tone_bank0};
ToneBank* g_drum_sets[kBanks] = {&g_drum_set0};

struct MapEntry {
  int32_t bank;
  int32_t program;
};
// Per map, one optional table of 128 entries per source bank.
MapEntry* g_maps[kInstrumentMaps][kBanks] = {};

constexpr const char* kMapNames[kInstrumentMaps] = {
    "sc55", "sc55drum", "sc88", "sc88drum", "sc88pro", "sc88prodrum", "xg", "xgsfx64", "xgsfx126", "xgdrum",
};

Instrument* g_default_instrument = nullptr;
int32_t g_progbase = 0;
SpecialPatch* g_special_patches[kSpecialPatches] = {};
}  // namespace

ToneBank* tone_bank(bool is_drum, int32_t bank) {
  if (bank < 0 || bank >= kBanks) return nullptr;
  return is_drum ? g_drum_sets[bank] : g_tone_banks[bank];
}

void create_tone_bank(bool is_drum, int32_t bank) {
  if (bank < 0 || bank >= kBanks) return;
  // A reference to the array element, so the assignment below lands in the table. An existing bank
  // is kept, so pointers to it stay valid.
  ToneBank*& slot = is_drum ? g_drum_sets[bank] : g_tone_banks[bank];
  if (slot == nullptr) slot = new ToneBank();
}

const char* instrument_map_name(int32_t map_id) {
  return map_id >= 0 && map_id < kInstrumentMaps ? kMapNames[map_id] : nullptr;
}

int32_t instrument_map_id(const char* name) {
  if (name == nullptr) return kMapNone;
  for (int32_t i = 0; i < kInstrumentMaps; ++i) {
    if (std::strcmp(name, kMapNames[i]) == 0) return i;
  }
  return kMapNone;
}

int32_t map_instrument(int32_t map_id, int32_t& bank, int32_t& program) {
  if (map_id < 0 || map_id >= kInstrumentMaps) return 0;
  if (bank < 0 || bank >= kBanks || program < 0 || program > 127) return 0;
  if (const MapEntry* table = g_maps[map_id][bank]) {
    // The bank may be overwritten first because the table is already chosen; program must come
    // last, as it is the index for both reads.
    bank = table[program].bank;
    program = table[program].program;
    return 1;
  }
  // Bank 0 has just been tried as the bank's own table, so there is nothing to fall back to.
  if (bank == 0) return 0;
  if (const MapEntry* table = g_maps[map_id][0]) {
    bank = table[program].bank;
    program = table[program].program;
  }
  // Also returned when bank 0 has no table and nothing changed. With a table for bank 0 only, bank
  // 8 program 5 becomes whatever entry 5 holds, by default bank 0 program 5.
  return 2;
}

void set_instrument_map(int32_t map_id, int32_t bank, int32_t program, int32_t new_bank, int32_t new_program) {
  if (map_id < 0 || map_id >= kInstrumentMaps || bank < 0 || bank >= kBanks || program < 0 || program > 127) {
    return;
  }
  MapEntry*& table = g_maps[map_id][bank];
  if (table == nullptr) {
    // A new table maps every program to itself in the same bank.
    table = static_cast<MapEntry*>(common::guarded_alloc(sizeof(MapEntry) * 128));
    for (int32_t p = 0; p < 128; ++p) table[p] = {bank, p};
  }
  table[program] = {new_bank, new_program};
}

Instrument*& default_instrument() { return g_default_instrument; }
int32_t& progbase() { return g_progbase; }

SpecialPatch*& special_patch(int32_t number) {
  static SpecialPatch* none = nullptr;
  if (number < 0 || number >= kSpecialPatches) {
    // Reset on each bad number, so a value that an earlier caller wrote through the reference does
    // not come back.
    none = nullptr;
    return none;
  }
  return g_special_patches[number];
}

void free_instrument(Instrument* instrument) {
  // LOAD_PENDING is a marker and not an address, so it must be caught before the fields are read.
  if (instrument == nullptr || instrument == LOAD_PENDING) return;
  for (int32_t i = 0; i < instrument->sampleCount; ++i) {
    // Samples that do not own their data are skipped, and this must precede the deletion of the
    // array that holds the pointers.
    if (instrument->samples[i].ownsData) common::guarded_free(instrument->samples[i].data);
  }
  delete[] instrument->samples;
  delete instrument;
}

// round(440 * 2^((n - 69) / 12) * 1000)
const int32_t note_frequency[128] = {
    8176, 8662, 9177, 9723, 10301, 10913, 11562, 12250,
    12978, 13750, 14568, 15434, 16352, 17324, 18354, 19445,
    20602, 21827, 23125, 24500, 25957, 27500, 29135, 30868,
    32703, 34648, 36708, 38891, 41203, 43654, 46249, 48999,
    51913, 55000, 58270, 61735, 65406, 69296, 73416, 77782,
    82407, 87307, 92499, 97999, 103826, 110000, 116541, 123471,
    130813, 138591, 146832, 155563, 164814, 174614, 184997, 195998,
    207652, 220000, 233082, 246942, 261626, 277183, 293665, 311127,
    329628, 349228, 369994, 391995, 415305, 440000, 466164, 493883,
    523251, 554365, 587330, 622254, 659255, 698456, 739989, 783991,
    830609, 880000, 932328, 987767, 1046502, 1108731, 1174659, 1244508,
    1318510, 1396913, 1479978, 1567982, 1661219, 1760000, 1864655, 1975533,
    2093005, 2217461, 2349318, 2489016, 2637020, 2793826, 2959955, 3135963,
    3322438, 3520000, 3729310, 3951066, 4186009, 4434922, 4698636, 4978032,
    5274041, 5587652, 5919911, 6271927, 6644875, 7040000, 7458620, 7902133,
    8372018, 8869844, 9397273, 9956063, 10548082, 11175303, 11839822, 12543854,
};

}  // namespace melvanor::instruments
