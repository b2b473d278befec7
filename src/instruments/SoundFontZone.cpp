/*
 * Merges the generator sets of a SoundFont's levels and turns a completed set into a layer sample.
 * complete_zone supplies defaults and merges; convert_zone then places the data before anything
 * else, because later steps depend on the loop flags and key range already being set. Plain data
 * get their final length and loop at once, while a Vorbis zone keeps its offsets until
 * place_decoded_data is told the decoded length; both paths end in fit_zone_data. Defaults fill
 * values without setting the given flags, so has() still tells what the file itself supplied.
 */
#include "instruments/SoundFontZone.h"

#include <algorithm>
#include <cmath>

#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Saturate.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"

namespace melvanor::instruments {

using common::message;
using common::MessageKind;
using common::MessageLevel;
using common::saturate_int32;

// Either generator marks a real zone wherever it stands in the list; an empty list counts as
// global too.
bool is_global_zone(const SFLayer& layer) {
  if (layer.generators.empty()) return true;
  for (const GeneratorRecord& g : layer.generators) {
    if (g.oper == kGenInstrument || g.oper == kGenSampleId) return false;
  }
  return true;
}

// Each end of a range is a byte and can reach 255 until checked here. Merging ranges that do not
// overlap leaves a reversed one, so this test catches that as well: 60..127 with 0..40 becomes low
// 60, high 40 and fails. set_zone_keys indexes note_frequency with the key ends and relies on them
// being at most 127.
bool ranges_valid(const GeneratorSet& set) {
  for (int32_t g : {kGenKeyRange, kGenVelRange}) {
    const int32_t lo = set.range_low(g);
    const int32_t hi = set.range_high(g);
    if (lo > 127 || hi > 127 || hi < lo) return false;
  }
  return true;
}

// Generators the source does not give leave the destination untouched. Each one that is merged
// ends with flag 1, even if the zone itself had set 2, so the two flags can no longer be told
// apart afterwards.
void merge_set(GeneratorSet& destination, const GeneratorSet& source, uint16_t version) {
  for (int32_t g = 0; g < kGenerators; ++g) {
    if (!source.has(g)) continue;
    // In version 1 nothing is added or intersected: the destination's own value wins and the
    // source only fills gaps, except for the key and velocity ranges, which the source replaces.
    if (version == 1) {
      if (!destination.has(g) || g == kGenKeyRange || g == kGenVelRange) destination.value[g] = source.value[g];
      destination.given[g] = 1;
      continue;
    }
    switch (generator_table[static_cast<size_t>(g)].merge) {
      // The sum is formed in unsigned 16-bit values, so an overflow wraps. The destination may
      // hold just a default here: an offset of -20 on a default of 100 gives 80.
      case MergeRule::Add:
        destination.value[g] = static_cast<int16_t>(static_cast<uint16_t>(destination.value[g]) +
                                                    static_cast<uint16_t>(source.value[g]));
        break;
      case MergeRule::Replace:
        destination.value[g] = source.value[g];
        break;
      case MergeRule::Range:
        // Two given ranges intersect: 36..72 and 60..96 leave 60..72. Without a given range the
        // destination holds no more than a default, so the source's range is taken whole.
        if (destination.has(g)) {
          const int32_t lo = std::max(destination.range_low(g), source.range_low(g));
          const int32_t hi = std::min(destination.range_high(g), source.range_high(g));
          destination.value[g] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        } else {
          destination.value[g] = source.value[g];
        }
        break;
      case MergeRule::InstrumentIndex:
      case MergeRule::SampleIndex:
        // An index selects one record and cannot be summed, so one already given in the
        // destination stays.
        if (!destination.has(g)) destination.value[g] = source.value[g];
        break;
    }
    destination.given[g] = 1;
  }
}

void complete_zone(GeneratorSet& destination, const GeneratorSet& source, uint16_t version,
                   const int16_t (&defaults)[kGenerators]) {
  // Defaults must be in place before the merge, since the Add rule needs a base value. The given
  // flags are left alone on purpose: has() must stay false for a default.
  for (int32_t g = 0; g < kGenerators; ++g) {
    if (!destination.has(g)) destination.value[g] = defaults[g];
  }
  merge_set(destination, source, version);
  if (version == 1) {
    // Both levels are merged in raw version-1 units and converted once. Defaults that nothing
    // overrode are skipped, so they must already be in the units the conversion code expects.
    for (int32_t g = 0; g < kGenerators; ++g) {
      if (destination.has(g)) destination.value[g] = convert_v1_generator(g, destination.value[g]);
    }
  }
}

namespace {

// Output frames per control period: the setting if positive, else about one millisecond's worth. A
// rate of 44100 gives 44; the bounds keep the result within 1..255.
int32_t control_ratio() {
  const int32_t ratio = common::settings().control_ratio;
  if (ratio > 0) return ratio;
  return std::clamp(common::output_rate() / 1000, 1, 255);
}

// Saturates instead of wrapping, for the 64-bit tuning results stored in 16-bit layer fields.
int16_t clamp_to_int16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The frequency of a key in 1/1000 Hz, also for keys beyond the table.
double key_frequency(int64_t key) {
  // Outside 0..127 the end entries are extended by equal-tempered steps, so key 139 gets twice the
  // frequency of key 127. Root keys moved by large tunings can land there.
  if (key >= 0 && key <= 127) return note_frequency[key];
  if (key > 127) return note_frequency[127] * std::pow(2.0, static_cast<double>(key - 127) / 12.0);
  return note_frequency[0] / std::pow(2.0, static_cast<double>(-key) / 12.0);
}

// Level change per control period that covers d steps of the 0..255 scale in ms milliseconds, with
// levels held shifted left by 22 bits. With 44 frames per period at 44100 Hz, 255 steps in 1000 ms
// give about 1067122. Times under 6 ms count as 6, which also bounds the divisor.
int32_t envelope_rate(int32_t d, double ms) {
  if (ms < 6.0) ms = 6.0;
  // A distance of zero would give a rate of zero and a stage that never moves; it takes the
  // full-scale distance instead. This happens for the decay when the sustain level is already 250.
  if (d == 0) d = 255;
  double rate = static_cast<double>(control_ratio()) * 1000.0 * static_cast<double>(int64_t{d} << 22) /
                (static_cast<double>(common::output_rate()) * ms);
  if (common::settings().fast_decay) rate *= 2.0;
  return saturate_int32(rate + 0.5);
}

// 0 timecents is one second, 1200 is two seconds and -12000 is just under 1 ms.
double timecents_ms(int16_t tc) { return 1000.0 * std::pow(2.0, tc / 1200.0); }

// 1/1000 Hz of an LFO frequency generator (absolute cents above 8.176 Hz).
double lfo_frequency(const GeneratorSet& g, int32_t generator) {
  // Zero means the frequency was not given; set_zone_lfos tests for it before dividing.
  if (!g.has(generator)) return 0.0;
  return std::floor(8176.0 * std::pow(2.0, g.value[generator] / 1200.0) + 0.5);
}

// Fits a zone's length and loop (in points) to what the sample holds and to what a
// Sample may address, and sets the sample's modes and 20.12 positions; false skips
// the zone.
bool fit_zone_data(const char* file_name, const char* sample_name, int32_t sample_modes, int64_t length,
                   int64_t loop_start, int64_t loop_end, Sample& s) {
  // The loop end is limited to the length first, so the mode 3 cut below can shorten the sample
  // but never lengthen it.
  if (length < loop_end) {
    if (sample_modes == 1 || sample_modes == 3) {
      message(MessageKind::Warning, MessageLevel::Verbose, "%s: the loop of sample %s reaches past its data; clamped",
              file_name, sample_name);
    }
    loop_end = length;
  }
  // This assignment discards flags set earlier, which is why place_decoded_data saves and restores
  // the others around its call.
  s.modes = MODE_16BIT;
  const bool looped = sample_modes == 1 || sample_modes == 3;
  if (looped) {
    s.modes |= MODE_LOOP | MODE_SUSTAIN;
    // Mode 3 drops the points after the loop, so the zone ends where its loop ends. A loop end at
    // or before the zone's start leaves nothing to play and skips the zone.
    if (sample_modes == 3) length = loop_end;
    if (length <= 0) return false;
  }
  // The cap must come before the shift into 20.12 positions, which are stored in 32 bits.
  if (length > kMaxSamplePoints) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s is longer than %d points; cut short",
            file_name, sample_name, kMaxSamplePoints);
    length = kMaxSamplePoints;
  }
  // The order matters: the end is bounded by the final length, then the start by the final end,
  // giving 0 <= start <= end <= length. With a length of 1000, a loop of 1100..1300 becomes
  // 1000..1000, which is empty and loses its loop flags below.
  loop_end = std::clamp<int64_t>(loop_end, 0, length);
  loop_start = std::clamp<int64_t>(loop_start, 0, loop_end);
  if (looped && loop_start >= loop_end) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s has an empty loop; it plays once", file_name,
            sample_name);
    s.modes &= static_cast<uint8_t>(~(MODE_LOOP | MODE_SUSTAIN));
  }
  s.loopStart = static_cast<int32_t>(loop_start << kFractionBits);
  s.loopEnd = static_cast<int32_t>(loop_end << kFractionBits);
  s.dataLength = static_cast<int32_t>(length << kFractionBits);
  return true;
}

// The zone's address offsets in points: start, end, loop start and loop end.
struct ZoneOffsets {
  int64_t start, end, loop_start, loop_end;
};
// The coarse generators count in units of 32768 points, so coarse 1 with fine 100 is 32868.
// Widening before the multiplication keeps the product from overflowing.
ZoneOffsets zone_offsets(const GeneratorSet& g) {
  return {32768 * int64_t{g.value[kGenStartAddrsCoarseOffset]} + g.value[kGenStartAddrsOffset],
          32768 * int64_t{g.value[kGenEndAddrsCoarseOffset]} + g.value[kGenEndAddrsOffset],
          32768 * int64_t{g.value[kGenStartloopAddrsCoarseOffset]} + g.value[kGenStartloopAddrsOffset],
          32768 * int64_t{g.value[kGenEndloopAddrsCoarseOffset]} + g.value[kGenEndloopAddrsOffset]};
}

// The rate is stored in a signed 32-bit field, so larger values are refused along with zero.
bool valid_rate(const ZoneContext& z, const SampleHeader& h) {
  if (h.sampleRate != 0 && h.sampleRate <= static_cast<uint32_t>(INT32_MAX)) return true;
  message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s has the invalid rate %u; zone skipped", z.name,
          h.name, h.sampleRate);
  return false;
}

// A compressed zone keeps the byte range of its stream; its points and loop are placed
// when loading has decoded it (place_decoded_data).
bool place_compressed_zone(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h,
                           SFLayerSample& layer) {
  const ZoneOffsets o = zone_offsets(g);
  // The header's start and end are bytes here, while the zone's offsets are points of the decoded
  // sample. Only the stream's byte range can be checked now, plus a start offset that would lie
  // before the first decoded point.
  if (h.start < 0 || h.end <= h.start || h.end > z.sf.sampleSize || o.start < 0 || h.end - h.start > INT32_MAX) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s lies outside the sample data; zone skipped",
            z.name, h.name);
    return false;
  }
  if (!valid_rate(z, h)) return false;
  Sample& s = layer.sample;
  s.sampleRate = static_cast<int32_t>(h.sampleRate);
  const int32_t sample_modes = g.value[kGenSampleModes];
  const bool looped = sample_modes == 1 || sample_modes == 3;
  // These flags are needed before decoding: convert_zone decides from MODE_LOOP whether to build
  // an envelope, and place_decoded_data later reads it to learn whether the loop survived.
  s.modes = MODE_16BIT | (looped ? MODE_LOOP | MODE_SUSTAIN : 0);
  layer.compressed = true;
  layer.filePosition = z.sf.samplePosition + h.start;
  layer.byteSize = static_cast<int32_t>(h.end - h.start);
  SFCompressedZone& packed = layer.packed;
  packed.start = o.start;
  packed.endOffset = o.end;
  // The loop is made relative to the zone's own first point: a header loop start of 5000 with a
  // start offset of 200 becomes 4800.
  packed.loopStart = h.loopStart - o.start + o.loop_start;
  packed.loopEnd = h.loopEnd - o.start + o.loop_end;
  packed.sampleModes = sample_modes;
  std::memcpy(packed.sampleName, h.name, std::min(sizeof packed.sampleName - 1, sizeof h.name));
  if (looped && packed.loopStart >= packed.loopEnd) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s has an empty loop; it plays once", z.name,
            h.name);
    s.modes &= static_cast<uint8_t>(~(MODE_LOOP | MODE_SUSTAIN));
  }
  return true;
}

// Where the zone's points lie in the sample data, how many it keeps and its loop, in
// 20.12 positions; false skips the zone. The addresses are 64-bit so that no offset
// can wrap.
bool place_zone_data(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h, SFLayerSample& layer) {
  if (h.sampleType & kSampleTypeVorbis) return place_compressed_zone(z, g, h, layer);
  Sample& s = layer.sample;
  const int64_t data_points = z.sf.sampleSize / 2;
  const ZoneOffsets o = zone_offsets(g);
  // With a header range of 1000..5000, a start offset of 100 and an end offset of -50, the zone
  // starts at 1100 and keeps 5000 - 1100 - 50 = 3850 points. The loop is counted from that start
  // too.
  const int64_t start = h.start + o.start;
  int64_t length = h.end - start + o.end;
  const int64_t loop_start = h.loopStart - start + o.loop_start;
  const int64_t loop_end = h.loopEnd - start + o.loop_end;
  if (length <= 0 || start < 0 || start >= data_points) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s lies outside the sample data; zone skipped",
            z.name, h.name);
    return false;
  }
  if (!valid_rate(z, h)) return false;
  // The start is known to lie inside the data here, so at least one point remains after the cut.
  if (start + length > data_points) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s ends beyond the sample data; cut short", z.name,
            h.name);
    length = data_points - start;
  }
  s.sampleRate = static_cast<int32_t>(h.sampleRate);
  if (!fit_zone_data(z.name, h.name, g.value[kGenSampleModes], length, loop_start, loop_end, s)) return false;
  layer.filePosition = z.sf.samplePosition + 2 * start;
  // Taken from the fitted length, not the header's, so that the bytes to load match what
  // fit_zone_data kept after its cuts.
  layer.byteSize = static_cast<int32_t>(s.dataLength >> kFractionBits) * 2;
  return true;
}

// The initial attenuation as a factor, times the file's amplification.
double zone_volume(const ZoneContext& z, const GeneratorSet& g) {
  // The attenuation is scaled to 127 whole steps spanning six octaves of factor. 478 gives step 63
  // and a factor of about 0.127, 956 gives 1/64 and anything above is silent; values of 1..7 round
  // down to step 0 and change nothing.
  const int32_t attenuation = g.value[kGenInitialAttenuation];
  double factor = 1.0;
  if (g.has(kGenInitialAttenuation) && attenuation > 0) {
    factor = attenuation > 956 ? 0.0 : std::pow(2.0, 6.0 * (127 - (attenuation * 127) / 956) / 127.0 - 6.0);
  }
  return factor * z.sf.amplification;
}

// Key and velocity ranges, fixed key.
void set_zone_keys(const GeneratorSet& g, SFLayerSample& layer) {
  // Needs a set that passed ranges_valid, because the key ends index note_frequency. Without a
  // velocity range, or with a fixed key outside 0..127, the Sample keeps the values it already
  // has.
  Sample& s = layer.sample;
  const int32_t low_key = g.has(kGenKeyRange) ? g.range_low(kGenKeyRange) : 0;
  const int32_t high_key = g.has(kGenKeyRange) ? g.range_high(kGenKeyRange) : 127;
  layer.lowKey = static_cast<int8_t>(low_key);
  layer.highKey = static_cast<int8_t>(high_key);
  s.lowFreq = note_frequency[low_key];
  s.highFreq = note_frequency[high_key];
  if (g.has(kGenVelRange)) {
    s.lowVelocity = static_cast<uint8_t>(g.range_low(kGenVelRange));
    s.highVelocity = static_cast<uint8_t>(g.range_high(kGenVelRange));
  }
  if (g.has(kGenKeynum) && g.value[kGenKeynum] >= 0 && g.value[kGenKeynum] <= 127) {
    s.fixedNote = static_cast<int8_t>(g.value[kGenKeynum]);
  }
}

int8_t zone_panning(const GeneratorSet& g) {
  // Maps -500..500 onto 0..127 with truncation: the centre, 0, gives 63 and 250 gives 95. Values
  // outside the range go to the nearest side.
  const int32_t pan = g.value[kGenPan];
  return static_cast<int8_t>(pan < -500 ? 0 : pan > 500 ? 127 : (pan + 500) * 127 / 1000);
}

// The load-time low-pass of a zone, when the file's switches allow it.
void set_zone_filter(const ZoneContext& z, const GeneratorSet& g, SFLayerSample& layer) {
  const bool have_fc = g.has(kGenInitialFilterFc) && g.value[kGenInitialFilterFc] >= 0;
  layer.cutoff = 0;
  if (z.sf.cutoffSwitch && (have_fc || g.has(kGenModEnvToFilterFc))) {
    // The full envelope depth is added as a fixed shift: a cutoff of 6000 cents, about 262 Hz,
    // with a depth of 1200 becomes about 523 Hz. If only the depth is given, it starts from 13500
    // cents, about 19.9 kHz.
    int64_t base = have_fc ? g.value[kGenInitialFilterFc] : 13500;
    if (g.has(kGenModEnvToFilterFc)) base += g.value[kGenModEnvToFilterFc];
    layer.cutoff = saturate_int32(8.176 * std::pow(2.0, static_cast<double>(base) / 1200.0));
  }
  layer.resonance = 0.0;
  if (z.sf.resonanceSwitch && g.has(kGenInitialFilterQ)) {
    layer.resonance = std::max(0.0, std::pow(10.0, g.value[kGenInitialFilterQ] * 0.0025) - 1.0);
  }
}

// Root key and tune from the sample header and the tuning generators, then the root
// frequency with the tune brought into -99..0 by whole keys. Needs the key range.
// The engine has no modulation envelope. One that reaches its sustain at once (delay,
// attack, hold and decay together under 10 ms) holds its pitch offset for the whole
// note: a fixed transposition, in cents, of modEnvToPitch times the sustain level.
int64_t constant_mod_envelope_pitch(const GeneratorSet& g) {
  // A depth of 1200 cents with a sustain value of 250, meaning a quarter below full, gives 900
  // cents. Four times of -12000 timecents add up to about 3.9 ms and pass the limit.
  if (!g.has(kGenModEnvToPitch) || g.value[kGenModEnvToPitch] == 0) return 0;
  const double ramp = timecents_ms(g.value[kGenDelayModEnv]) + timecents_ms(g.value[kGenAttackModEnv]) +
                      timecents_ms(g.value[kGenHoldModEnv]) + timecents_ms(g.value[kGenDecayModEnv]);
  if (!(ramp < 10.0)) return 0;
  const double sustain = 1.0 - std::clamp(int32_t{g.value[kGenSustainModEnv]}, 0, 1000) / 1000.0;
  return static_cast<int64_t>(g.value[kGenModEnvToPitch] * sustain);
}

// Gathers all tuning into a root key and a tune in cents. The layer keeps both before they are
// normalised, while the sample gets a single root frequency; raising that frequency lowers the
// pitch played, so a negative tune moves the root up.
void set_zone_tuning(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h, SFLayerSample& layer) {
  const int64_t scale_tuning = g.value[kGenScaleTuning];
  int64_t root_key = h.originalKey;
  int64_t tune = h.pitchCorrection;
  if (z.info.version == 1 && g.has(kGenV1RootPitch)) {
    // The pitch is in cents and splits into the nearest key and a remainder: 6030 gives key 60 and
    // tune -30, while 6070 first gives 60 and -70, then 61 and 30.
    const int64_t pitch = g.value[kGenV1RootPitch];
    root_key = pitch / 100;
    tune = (-pitch) % 100;
    if (tune <= -50) {
      root_key += 1;
      tune += 100;
    }
    if (scale_tuning == 50) tune /= 2;
  }
  if (g.has(kGenOverridingRootKey) && g.value[kGenOverridingRootKey] >= 0 && g.value[kGenOverridingRootKey] <= 127) {
    // Replaces the header's key but keeps any shift the version-1 pitch made against it; without
    // such a shift the result is simply the overriding key.
    root_key = root_key - h.originalKey + g.value[kGenOverridingRootKey];
  }
  // Coarse tune counts keys, each worth scale_tuning cents: at 100 per key, coarse 2 and fine -15
  // add 185.
  tune += scale_tuning * g.value[kGenCoarseTune] + (g.value[kGenFineTune] * scale_tuning) / 100;
  tune += constant_mod_envelope_pitch(g);
  // A root five octaves or more above the zone's highest key is moved down five octaves: root 100
  // with a high key of 40 becomes 40. Uses layer.highKey, so set_zone_keys must have run.
  if (root_key >= layer.highKey + 60) root_key -= 60;
  layer.scaleTuning = clamp_to_int16(scale_tuning);
  layer.rootKey = clamp_to_int16(root_key);
  layer.tune = clamp_to_int16(tune);

  // -250 becomes two keys up and a tune of -50.
  if (tune < -99) {
    const int64_t keys = (-tune) / 100;
    root_key += keys;
    tune += 100 * keys;
    if (tune < -99) {
      root_key += 1;
      tune += 100;
    }
  }
  // A positive tune is rounded up to whole keys so that the rest is never above zero: 185 takes
  // two keys off the root and leaves -15.
  if (tune > 0) {
    const int64_t keys = (tune + 99) / 100;
    root_key -= keys;
    tune -= 100 * keys;
  }
  // A key is divided into 256 steps, hence 3072 to the octave: a tune of -70 gives k = 179 and
  // raises the root by about 70 cents. The lower limit keeps the stored frequency positive.
  const int64_t k = (tune * -256) / 100;
  const double root = std::floor(key_frequency(root_key) * std::pow(2.0, static_cast<double>(k) / 3072.0) + 0.5);
  layer.sample.rootFreq = std::clamp(saturate_int32(root), 1, INT32_MAX);
}

// The volume envelope of a looped sample.
void set_zone_envelope(const GeneratorSet& g, Sample& s) {
  const double attack = timecents_ms(g.value[kGenAttackVolEnv]);
  const double hold = timecents_ms(g.value[kGenHoldVolEnv]);
  const double decay = timecents_ms(g.value[kGenDecayVolEnv]);
  const double release = timecents_ms(g.value[kGenReleaseVolEnv]);
  const int32_t sustain_cb = g.value[kGenSustainVolEnv];
  // Sustain is given as a reduction from full level: 0 maps to 255, 500 to 128 and 1000 or more to
  // 1. The cap of 250 keeps the decay stage from having to rise above the level where the hold
  // ends.
  int32_t sustain = sustain_cb <= 0 ? 255 : sustain_cb >= 1000 ? 1 : static_cast<int32_t>(255 - sustain_cb * 0.255 + 0.5);
  sustain = std::min(sustain, 250);
  const int32_t levels[6] = {255, 250, sustain, 5, 4, 4};
  for (int32_t i = 0; i < 6; ++i) s.envelopeLevel[i] = levels[i] << 22;
  s.envelopeRate[0] = envelope_rate(255, attack);
  // Hold is made from a slow fall of five steps, 255 to 250, spread over the hold time.
  s.envelopeRate[1] = envelope_rate(5, hold);
  s.envelopeRate[2] = envelope_rate(250 - sustain, decay);
  // The release rate is for the full scale, so covering 128 steps takes about half the release
  // time.
  s.envelopeRate[3] = envelope_rate(255, release);
  // The last two levels differ from the one before by at most one step, so 200 steps per period
  // finish them at once.
  s.envelopeRate[4] = 200 << 22;
  s.envelopeRate[5] = 200 << 22;
  s.modes |= MODE_ENVELOPE;
}

// Tremolo: one cycle (32768) in 1/f seconds, advanced once per control period.
// Vibrato: 64 table steps a cycle, one cycle in 1/f seconds.
void set_zone_lfos(const GeneratorSet& g, Sample& s) {
  const double rate = common::output_rate();
  // An LFO depth's sign only sets the LFO's phase: the engine takes the magnitude,
  // within the byte its depth tables hold.
  if (g.has(kGenModLfoToVolume)) {
    // A depth of 60 becomes 64; 240 would give 256 and is held at 255.
    const int32_t depth = std::min(std::abs(int32_t{g.value[kGenModLfoToVolume]}) * 128 / 120, 255);
    s.tremoloDepth = static_cast<uint8_t>(depth);
    const double f = lfo_frequency(g, kGenFreqModLfo);
    // The frequency is in 1/1000 Hz, hence the 1000 in the divisor. For 8.176 Hz with 44 frames
    // per period at 44100 Hz, the step is about 267.
    s.tremoloPhaseStep = saturate_int32(f * 32768.0 * control_ratio() / (1000.0 * rate));
    s.tremoloSweepStep = 0;
  }
  if (g.has(kGenVibLfoToPitch)) {
    s.vibratoDepth = static_cast<uint8_t>(std::min(std::abs(int32_t{g.value[kGenVibLfoToPitch]}) * 256 / 400, 255));
    const double f = lfo_frequency(g, kGenFreqVibLfo);
    // Output frames per table step: 8.176 Hz at 44100 gives about 84. At least 1 is kept for fast
    // rates, and 0 is stored when no frequency was given, avoiding a division by zero.
    s.vibratoControlRatio = f > 0.0 ? std::max(1, saturate_int32(rate * 1000.0 / (f * 64.0))) : 0;
    s.vibratoSweepStep = 0;
  }
}

}  // namespace

// Completes a compressed zone that convert_zone has already processed, so the volume, tuning and
// envelope are in place and only the length, loop and modes change here.
bool place_decoded_data(const char* file_name, SFLayerSample& layer, int64_t decoded_frames) {
  const SFCompressedZone& packed = layer.packed;
  Sample& s = layer.sample;
  // 10000 decoded frames with a start of 200 and an end offset of -100 leave 9700 points. A
  // positive end offset would run past the data and is cut below.
  int64_t length = decoded_frames - packed.start + packed.endOffset;
  if (packed.start >= decoded_frames || length <= 0) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s lies outside its decoded data; zone skipped",
            file_name, packed.sampleName);
    return false;
  }
  if (packed.start + length > decoded_frames) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s ends beyond its decoded data; cut short",
            file_name, packed.sampleName);
    length = decoded_frames - packed.start;
  }
  // An empty loop was found at indexing: the zone plays once.
  const int32_t sample_modes = (s.modes & MODE_LOOP) ? packed.sampleModes : 0;
  // fit_zone_data rebuilds the modes from scratch, so the other flags, such as MODE_ENVELOPE, are
  // put back afterwards. The old loop flags are left out, or a loop just found empty would return.
  const uint8_t kept = s.modes;
  if (!fit_zone_data(file_name, packed.sampleName, sample_modes, length, packed.loopStart, packed.loopEnd, s)) {
    return false;
  }
  s.modes = static_cast<uint8_t>(s.modes | (kept & ~(MODE_LOOP | MODE_SUSTAIN)));
  return true;
}

// The placement decides MODE_LOOP, which selects the envelope, and set_zone_keys supplies the high
// key that set_zone_tuning reads. A false return may leave the layer partly filled, so the caller
// must drop it.
bool convert_zone(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h, SFLayerSample& layer) {
  if (!place_zone_data(z, g, h, layer)) return false;
  Sample& s = layer.sample;
  s.volume = zone_volume(z, g);
  set_zone_keys(g, layer);
  s.panning = zone_panning(g);
  set_zone_filter(z, g, layer);
  set_zone_tuning(z, g, h, layer);
  if (s.modes & MODE_LOOP) set_zone_envelope(g, s);
  set_zone_lfos(g, s);
  return true;
}
}  // namespace melvanor::instruments
