#pragma once
// The configured SoundFonts: registered by the configuration, indexed after it, and
// asked for instruments before (order 0) or after (order 1) the patch files.
#include <cstdint>

#include "instruments/Instrument.h"

namespace melvanor::instruments {

// -1 means "not given" for order, cutoff, reso and amp.
void register_soundfont(const char* file_name, int32_t order, int32_t cutoff, int32_t reso, int32_t amp);
void forget_soundfont(const char* file_name);
// 0, or 1 when there is no current SoundFont.
int32_t add_soundfont_exclude(int32_t bank, int32_t preset, int32_t key);
int32_t add_soundfont_order(int32_t bank, int32_t preset, int32_t key, int32_t order);
void index_soundfonts();
// Drum sets: bank 128, preset = drum set, key = note; tone banks: key -1.
Instrument* load_soundfont_instrument(int32_t order, int32_t bank, int32_t preset, int32_t key);
// The preset's name and the SoundFont's file name, or none.
const char* soundfont_preset_title(int32_t bank, int32_t preset, int32_t key, const char** file_name);

// The resonant low-pass applied at load to zones with a cutoff: in place over the
// sample's dataLength points.
void sf_lowpass(Sample& sample, int32_t cutoff, double resonance);
// Drops every registered SoundFont with its index (end of run, tests).
void free_soundfonts();

}  // namespace melvanor::instruments
