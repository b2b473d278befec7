#pragma once
// SoundFont zones: the generator set of one zone, how the preset and instrument
// levels merge into it, and its conversion into a ready Sample record.
#include <cstdint>
#include <cstring>

#include "instruments/SoundFontList.h"
#include "instruments/SoundFontReader.h"

namespace melvanor::instruments {

struct GeneratorSet {
  int16_t value[kGenerators];
  uint8_t given[kGenerators];  // 0 not given, 1 by a global zone or a merge, 2 by the zone itself

  void clear() {
    std::memset(value, 0, sizeof value);
    std::memset(given, 0, sizeof given);
  }
  void apply(const SFLayer& layer, uint8_t flag) {
    for (const GeneratorRecord& g : layer.generators) {
      if (g.oper >= kGenerators) continue;  // beyond the generator set: ignored
      value[g.oper] = g.amount;
      given[g.oper] = flag;
    }
  }
  bool has(int32_t g) const { return given[g] != 0; }
  int32_t range_low(int32_t g) const { return static_cast<uint16_t>(value[g]) & 0xFF; }
  int32_t range_high(int32_t g) const { return (static_cast<uint16_t>(value[g]) >> 8) & 0xFF; }
};

// A zone without an instrument or sample generator is the level's global zone.
bool is_global_zone(const SFLayer& layer);
// The key and velocity ranges of a set are within 0..127 and not reversed.
bool ranges_valid(const GeneratorSet& set);
// Merges a higher level's set into a lower one by each generator's rule.
void merge_set(GeneratorSet& destination, const GeneratorSet& source, uint16_t version);
// The instrument-level set takes the defaults for what it does not give, then the
// preset level is merged into it; version-1 values are converted afterwards.
void complete_zone(GeneratorSet& destination, const GeneratorSet& source, uint16_t version,
                   const int16_t (&defaults)[kGenerators]);

struct ZoneContext {
  const SoundFontFile& sf;
  const SoundFontInfo& info;
  const char* name;
};

// Places a compressed zone's points and loop once its stream has been decoded into
// `decoded_frames` frames; false skips the zone (reported).
bool place_decoded_data(const char* file_name, SFLayerSample& layer, int64_t decoded_frames);

// Converts a completed set into a layer sample; false skips the zone.
bool convert_zone(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h, SFLayerSample& layer);

}  // namespace melvanor::instruments
