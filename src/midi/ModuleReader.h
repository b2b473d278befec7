#pragma once
// The reader of 31-sample music modules. The samples become special patches 1..31
// (instruments/SpecialPatch.h) and each track of the patterns becomes one channel of
// MidiEvents: notes from the period table with their fine pitch as pitch bend over a
// 60-semitone range, sample volumes as expression, and the effects that map onto
// events (tone portamento, sample offset, volume slide and set, position jump, pattern
// break, speed and tempo). read_song asks this reader first when module_type knows the
// name; the events then go through the conversion pass like any other song's.
#include <cstdint>

#include "io/Url.h"

namespace melvanor::midi {

// 701 (four-channel module) for a name that marks a module: it ends in ".mod", also
// before ".gz", in any letter case; or its file name (after an archive's '#' and after
// the last '/') begins with "mod." or "MOD.". Any other name: 0.
int32_t module_type(const char* file_name);

enum ModuleReadResult : int32_t {
  kModuleRead = 0,
  kNotAModule = 1,    // short header or unknown signature: read_song goes on
  kModuleFailed = 2,  // a module whose patterns are cut short (reported)
};

// Reads a module of the given type into the event list (prepared by list_init) and
// the special patches; fills the current SongInfo's fileType, divisions and title.
ModuleReadResult read_module(io::URL& stream, int32_t type);

// The note of a period (36 for 1712 up to 95 for 56; -1 outside 56..1712) and its fine
// pitch above that note in 1/256 semitone.
struct PeriodNote {
  int32_t note;
  int32_t fine;
};
PeriodNote period_note(int32_t period);

}  // namespace melvanor::midi
