/*
 * Looks up a name by walking a constant table from its second entry to the end marker, comparing
 * ids one by one.
 */
#include "common/Manufacturer.h"

namespace melvanor::common {

namespace {
// The names are string literals, so a returned pointer stays valid for the whole run and must not
// be freed.
struct Manufacturer {
  int32_t id;
  const char* name;
};

// The first entry is never matched; the table ends with id -1.
constexpr Manufacturer kManufacturers[] = {
    {0x00, "Undefined"}, {0x01, "Sequential Circuits"}, {0x02, "IDP"},
    {0x03, "Voyetra/Octave Plateau"}, {0x04, "Moog Music"}, {0x05, "Passport Designs"},
    {0x06, "Lexicon"}, {0x07, "Kurzweil"}, {0x08, "Fender"}, {0x09, "Gulbransen"},
    {0x0A, "AKG Acoustics"}, {0x0B, "Voyce Music"}, {0x0C, "Waveframe"}, {0x0D, "ADA"},
    {0x0E, "Garfield Electronics"}, {0x0F, "Ensoniq"}, {0x10, "Oberheim"},
    {0x11, "Apple Computer"}, {0x12, "Grey Matter"}, {0x13, "Digidesign"},
    {0x14, "Palm Tree Instruments"}, {0x15, "J L Cooper"}, {0x16, "Lowrey"},
    {0x17, "Adams-Smith"}, {0x18, "E-mu Systems"}, {0x19, "Harmony Systems"}, {0x1A, "ART"},
    {0x1B, "Baldwin"}, {0x1C, "Eventide"}, {0x1D, "Inventronics"}, {0x1E, "Key Concepts"},
    {0x1F, "Clarity"}, {0x20, "Passac"}, {0x21, "SIEL"}, {0x22, "Synthaxe"}, {0x23, "Stepp"},
    {0x24, "Hohner"}, {0x25, "Twister"}, {0x26, "Solton"}, {0x27, "Jellinghaus"},
    {0x28, "Southworth"}, {0x29, "PPG"}, {0x2A, "JEN"}, {0x2B, "Solid State Logic"},
    {0x2C, "Audio Veritrieb"}, {0x2D, "Hinton Instruments"}, {0x2E, "Soundtracs"},
    {0x2F, "Elka"}, {0x30, "Dynacord"}, {0x33, "Clavia Digital Instruments"},
    {0x34, "Audio Architecture"}, {0x39, "Soundcraft Electronics"}, {0x3B, "Wersi"},
    {0x3C, "Avab Electronik"}, {0x3D, "Digigram"}, {0x3E, "Waldorf Electronics"},
    {0x40, "Kawai"}, {0x41, "GS"}, {0x42, "Korg"}, {0x43, "XG"}, {0x44, "Casio"},
    {0x45, "Moridaira"}, {0x46, "Kamiya"}, {0x47, "Akai"}, {0x48, "Japan Victor"},
    {0x49, "Meisosha"}, {0x4A, "Hoshino Gakki"}, {0x4B, "Fujitsu Electric"}, {0x4C, "Sony"},
    {0x4D, "Nishin Onpa"}, {0x4E, "TEAC"}, {0x50, "Matsushita Electric"}, {0x51, "Fostex"},
    {0x52, "Zoom"}, {0x53, "Midori Electronics"}, {0x54, "Matsushita Communication Industrial"},
    {0x55, "Suzuki Musical Instrument Mfg."}, {0x7D, "Non-Commercial"}, {0x7E, "GM"},
    {0x7F, "Realtime"}, {-1, nullptr},
};
// Counts the 0x00 entry and the end marker too, which leaves 79 names that can be found; adding an
// entry means raising this number.
static_assert(sizeof(kManufacturers) / sizeof(kManufacturers[0]) == 81);
}  // namespace

const char* manufacturer_name(int32_t id) {
  // Ids are compared, not used as an index, because the table has gaps: 0x30 is followed by 0x33,
  // which sits at index 49 and not 51. So 0x41 gives "GS", while 0x31 runs to the marker and gives
  // null. An id of -1 also gives null, since the loop stops at the marker before comparing it.
  for (const Manufacturer* m = kManufacturers + 1; m->id != -1; ++m) {
    if (m->id == id) return m->name;
  }
  return nullptr;
}

}  // namespace melvanor::common
