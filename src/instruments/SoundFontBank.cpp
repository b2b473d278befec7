// The SoundFont list, its per-preset rules, the index built at start-up and the
// instruments built from it on demand.
//
// Indexing walks every preset down to its samples and turns each zone into a ready
// Sample record (an SFLayerSample) filed under bank, preset and key note; sample data
// are only read when an instrument is loaded.
#include "instruments/SoundFontBank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Memory.h"
#include "common/MemoryBlockPool.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Saturate.h"
#include "common/Settings.h"
#include "instruments/Antialias.h"
#include "instruments/PreResample.h"
#include "instruments/SoundFontReader.h"
#include "instruments/ToneBank.h"
#include "io/OpenFile.h"

namespace melvanor::instruments {

using common::message;
using common::MessageKind;
using common::MessageLevel;
using common::saturate_int32;

namespace {

constexpr int32_t kBuckets = 127;
constexpr int32_t kDrumBank = 128;
// A file may not make indexing do more work, or keep more zones, than these: real
// SoundFonts stay far below them, crafted ones cannot make indexing hang or grow.
constexpr int64_t kMaxLayerSamples = int64_t{1} << 18;
constexpr int64_t kMaxZoneSteps = int64_t{1} << 21;

struct SFLayerSample {
  Sample sample;
  SFLayerSample* next = nullptr;
  int64_t filePosition = 0;  // byte offset of the first data byte
  int32_t byteSize = 0;
  int32_t cutoff = 0;        // Hz, 0 = no filter
  double resonance = 0.0;
  int16_t scaleTuning = 0;   // cents per key
  int16_t rootKey = 0;
  int16_t tune = 0;          // cents; positive = the data sound lower than the root key
  int8_t lowKey = 0;
  int8_t highKey = 0;
};

struct SFPresetEntry {
  int32_t preset = 0;
  int32_t bank = 0;
  int32_t keyNote = -1;  // drum kits: the low end of the layer's key range
  int32_t presetIndex = 0;
  int32_t layerCount = 0;
  int32_t order = 0;
  SFLayerSample* layers = nullptr;  // ascending by file position once indexing is done
  SFLayerSample* tail = nullptr;
  SFPresetEntry* next = nullptr;
};

struct SFExcludeRule {
  int32_t preset;
  int32_t bank;
  int32_t key;
  SFExcludeRule* next;
};

struct SFOrderRule {
  int32_t preset;
  int32_t bank;
  int32_t key;
  int32_t order;
  SFOrderRule* next;
};

struct SoundFontFile {
  io::OpenFilePtr stream;      // none while closed
  char* fileName = nullptr;    // none marks a removed entry
  uint8_t order = 0;
  uint8_t cutoffSwitch = 0;
  uint8_t resonanceSwitch = 0;
  uint16_t version = 0;
  uint16_t minor = 0;
  int64_t samplePosition = 0;
  int64_t sampleSize = 0;
  SFPresetEntry* index[kBuckets] = {};
  int32_t presetCount = 0;
  char** presetNames = nullptr;
  SFExcludeRule* excludes = nullptr;
  SFOrderRule* orders = nullptr;
  SoundFontFile* next = nullptr;
  double amplification = 1.0;
  common::MemoryBlockPool pool;
  bool indexed = false;
};

SoundFontFile* g_soundfonts = nullptr;  // newest first
SoundFontFile* g_current = nullptr;
// The entries not removed, by file name: a configuration may name tens of thousands.
std::unordered_map<std::string, SoundFontFile*> g_by_name;

uint32_t bucket_of(int32_t bank, int32_t preset, int32_t key) {
  return (static_cast<uint32_t>(bank) ^ static_cast<uint32_t>(preset) ^ static_cast<uint32_t>(key)) % kBuckets;
}

bool removed(const SoundFontFile& sf) { return sf.fileName == nullptr; }

SoundFontFile* find_soundfont(const char* name) {
  const auto found = g_by_name.find(name);
  return found != g_by_name.end() ? found->second : nullptr;
}

// Closes the stream and drops the name, index, names and rules; the entry stays in
// the list as removed.
void remove_soundfont(SoundFontFile& sf) {
  if (sf.stream) io::file_close(sf.stream);
  common::pool_free(sf.pool);
  g_by_name.erase(sf.fileName);
  common::guarded_free(sf.fileName);
  sf.fileName = nullptr;
  std::fill(std::begin(sf.index), std::end(sf.index), nullptr);
  sf.presetCount = 0;
  sf.presetNames = nullptr;
  sf.excludes = nullptr;
  sf.orders = nullptr;
  if (g_current == &sf) g_current = nullptr;
}

template <typename Rule>
bool rule_matches(const Rule& r, int32_t bank, int32_t preset, int32_t key) {
  return r.bank == bank && (r.preset == -1 || r.preset == preset) && (r.key == -1 || r.key == key);
}

bool excluded(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key) {
  for (const SFExcludeRule* r = sf.excludes; r; r = r->next) {
    if (rule_matches(*r, bank, preset, key)) return true;
  }
  return false;
}

int32_t order_of(const SoundFontFile& sf, int32_t bank, int32_t preset, int32_t key) {
  for (const SFOrderRule* r = sf.orders; r; r = r->next) {
    if (rule_matches(*r, bank, preset, key)) return r->order;
  }
  return sf.order;
}

int32_t control_ratio() {
  const int32_t ratio = common::settings().control_ratio;
  if (ratio > 0) return ratio;
  return std::clamp(common::output_rate() / 1000, 1, 255);
}

int16_t clamp_to_int16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The frequency of a key in 1/1000 Hz, also for keys beyond the table.
double key_frequency(int64_t key) {
  if (key >= 0 && key <= 127) return note_frequency[key];
  if (key > 127) return note_frequency[127] * std::pow(2.0, static_cast<double>(key - 127) / 12.0);
  return note_frequency[0] / std::pow(2.0, static_cast<double>(-key) / 12.0);
}

// ---- Generator sets ----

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

bool is_global_zone(const SFLayer& layer) {
  if (layer.generators.empty()) return true;
  for (const GeneratorRecord& g : layer.generators) {
    if (g.oper == kGenInstrument || g.oper == kGenSampleId) return false;
  }
  return true;
}

// Ranges are kept as read: low byte = low end, high byte = high end.
bool ranges_valid(const GeneratorSet& set) {
  for (int32_t g : {kGenKeyRange, kGenVelRange}) {
    const int32_t lo = set.range_low(g);
    const int32_t hi = set.range_high(g);
    if (lo > 127 || hi > 127 || hi < lo) return false;
  }
  return true;
}

void merge_set(GeneratorSet& destination, const GeneratorSet& source, uint16_t version) {
  for (int32_t g = 0; g < kGenerators; ++g) {
    if (!source.has(g)) continue;
    if (version == 1) {
      if (!destination.has(g) || g == kGenKeyRange || g == kGenVelRange) destination.value[g] = source.value[g];
      destination.given[g] = 1;
      continue;
    }
    switch (generator_table[static_cast<size_t>(g)].merge) {
      case MergeRule::Add:
        destination.value[g] = static_cast<int16_t>(static_cast<uint16_t>(destination.value[g]) +
                                                    static_cast<uint16_t>(source.value[g]));
        break;
      case MergeRule::Replace:
        destination.value[g] = source.value[g];
        break;
      case MergeRule::Range:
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
        if (!destination.has(g)) destination.value[g] = source.value[g];
        break;
    }
    destination.given[g] = 1;
  }
}

// The instrument-level set takes the defaults for what it does not give, then the
// preset level is merged into it; version-1 values are converted afterwards.
void complete_zone(GeneratorSet& destination, const GeneratorSet& source, uint16_t version,
                   const int16_t (&defaults)[kGenerators]) {
  for (int32_t g = 0; g < kGenerators; ++g) {
    if (!destination.has(g)) destination.value[g] = defaults[g];
  }
  merge_set(destination, source, version);
  if (version == 1) {
    for (int32_t g = 0; g < kGenerators; ++g) {
      if (destination.has(g)) destination.value[g] = convert_v1_generator(g, destination.value[g]);
    }
  }
}

// ---- Zone conversion ----

int32_t envelope_rate(int32_t d, double ms) {
  if (ms < 6.0) ms = 6.0;
  if (d == 0) d = 255;
  double rate = static_cast<double>(control_ratio()) * 1000.0 * static_cast<double>(int64_t{d} << 22) /
                (static_cast<double>(common::output_rate()) * ms);
  if (common::settings().fast_decay) rate *= 2.0;
  return saturate_int32(rate + 0.5);
}

double timecents_ms(int16_t tc) { return 1000.0 * std::pow(2.0, tc / 1200.0); }

// 1/1000 Hz of an LFO frequency generator (absolute cents above 8.176 Hz).
double lfo_frequency(const GeneratorSet& g, int32_t generator) {
  if (!g.has(generator)) return 0.0;
  return std::floor(8176.0 * std::pow(2.0, g.value[generator] / 1200.0) + 0.5);
}

struct ZoneContext {
  const SoundFontFile& sf;
  const SoundFontInfo& info;
  const char* name;
};

// Converts a completed set into a layer sample; false skips the zone.
bool convert_zone(const ZoneContext& z, const GeneratorSet& g, const SampleHeader& h, SFLayerSample& layer) {
  Sample& s = layer.sample;
  const int64_t data_points = z.sf.sampleSize / 2;
  // Addresses, in 64 bits so that no offset can wrap.
  const int64_t start = h.start + 32768 * int64_t{g.value[kGenStartAddrsCoarseOffset]} + g.value[kGenStartAddrsOffset];
  int64_t length = h.end - start + g.value[kGenEndAddrsOffset] + 32768 * int64_t{g.value[kGenEndAddrsCoarseOffset]};
  int64_t loop_start =
      h.loopStart - start + g.value[kGenStartloopAddrsOffset] + 32768 * int64_t{g.value[kGenStartloopAddrsCoarseOffset]};
  int64_t loop_end =
      h.loopEnd - start + g.value[kGenEndloopAddrsOffset] + 32768 * int64_t{g.value[kGenEndloopAddrsCoarseOffset]};
  if (length <= 0 || start < 0 || start >= data_points) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s lies outside the sample data; zone skipped",
            z.name, h.name);
    return false;
  }
  if (h.sampleRate == 0 || h.sampleRate > static_cast<uint32_t>(INT32_MAX)) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s has the invalid rate %u; zone skipped", z.name,
            h.name, h.sampleRate);
    return false;
  }
  if (start + length > data_points) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s ends beyond the sample data; cut short", z.name,
            h.name);
    length = data_points - start;
  }
  if (length < loop_end) {
    if (g.value[kGenSampleModes] == 1 || g.value[kGenSampleModes] == 3) {
      message(MessageKind::Warning, MessageLevel::Verbose, "%s: the loop of sample %s reaches past its data; clamped",
              z.name, h.name);
    }
    loop_end = length;
  }
  s.sampleRate = static_cast<int32_t>(h.sampleRate);
  s.modes = MODE_16BIT;

  const int32_t attenuation = g.value[kGenInitialAttenuation];
  double factor = 1.0;
  if (g.has(kGenInitialAttenuation) && attenuation > 0) {
    factor = attenuation > 956 ? 0.0 : std::pow(2.0, 6.0 * (127 - (attenuation * 127) / 956) / 127.0 - 6.0);
  }
  s.volume = factor * z.sf.amplification;

  // Loop modes.
  const int32_t sample_modes = g.value[kGenSampleModes];
  const bool looped = sample_modes == 1 || sample_modes == 3;
  if (looped) {
    s.modes |= MODE_LOOP | MODE_SUSTAIN;
    if (sample_modes == 3) length = loop_end;
    if (length <= 0) return false;
  }
  if (length > kMaxSamplePoints) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s is longer than %d points; cut short", z.name,
            h.name, kMaxSamplePoints);
    length = kMaxSamplePoints;
  }
  loop_end = std::clamp<int64_t>(loop_end, 0, length);
  loop_start = std::clamp<int64_t>(loop_start, 0, loop_end);
  if (looped && loop_start >= loop_end) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %s has an empty loop; it plays once", z.name,
            h.name);
    s.modes &= static_cast<uint8_t>(~(MODE_LOOP | MODE_SUSTAIN));
  }
  s.loopStart = static_cast<int32_t>(loop_start << kFractionBits);
  s.loopEnd = static_cast<int32_t>(loop_end << kFractionBits);
  s.dataLength = static_cast<int32_t>(length << kFractionBits);
  layer.filePosition = z.sf.samplePosition + 2 * start;
  layer.byteSize = static_cast<int32_t>(2 * length);

  // Key and velocity ranges, fixed key.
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

  // Pan.
  const int32_t pan = g.value[kGenPan];
  s.panning = static_cast<int8_t>(pan < -500 ? 0 : pan > 500 ? 127 : (pan + 500) * 127 / 1000);

  // Filter and resonance.
  const bool have_fc = g.has(kGenInitialFilterFc) && g.value[kGenInitialFilterFc] >= 0;
  layer.cutoff = 0;
  if (z.sf.cutoffSwitch && (have_fc || g.has(kGenModEnvToFilterFc))) {
    int64_t base = have_fc ? g.value[kGenInitialFilterFc] : 13500;
    if (g.has(kGenModEnvToFilterFc)) base += g.value[kGenModEnvToFilterFc];
    layer.cutoff = saturate_int32(8.176 * std::pow(2.0, static_cast<double>(base) / 1200.0));
  }
  layer.resonance = 0.0;
  if (z.sf.resonanceSwitch && g.has(kGenInitialFilterQ)) {
    layer.resonance = std::max(0.0, std::pow(10.0, g.value[kGenInitialFilterQ] * 0.0025) - 1.0);
  }

  // Tuning.
  const int64_t scale_tuning = g.value[kGenScaleTuning];
  int64_t root_key = h.originalKey;
  int64_t tune = h.pitchCorrection;
  if (z.info.version == 1 && g.has(kGenV1RootPitch)) {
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
    root_key = root_key - h.originalKey + g.value[kGenOverridingRootKey];
  }
  tune += scale_tuning * g.value[kGenCoarseTune] + (g.value[kGenFineTune] * scale_tuning) / 100;
  if (root_key >= high_key + 60) root_key -= 60;
  layer.scaleTuning = clamp_to_int16(scale_tuning);
  layer.rootKey = clamp_to_int16(root_key);
  layer.tune = clamp_to_int16(tune);

  // Root frequency: tune brought into -99..0 by whole keys.
  if (tune < -99) {
    const int64_t keys = (-tune) / 100;
    root_key += keys;
    tune += 100 * keys;
    if (tune < -99) {
      root_key += 1;
      tune += 100;
    }
  }
  if (tune > 0) {
    const int64_t keys = (tune + 99) / 100;
    root_key -= keys;
    tune -= 100 * keys;
  }
  const int64_t k = (tune * -256) / 100;
  const double root = std::floor(key_frequency(root_key) * std::pow(2.0, static_cast<double>(k) / 3072.0) + 0.5);
  s.rootFreq = std::clamp(saturate_int32(root), 1, INT32_MAX);

  // Volume envelope, for looped samples.
  if (s.modes & MODE_LOOP) {
    const double attack = timecents_ms(g.value[kGenAttackVolEnv]);
    const double hold = timecents_ms(g.value[kGenHoldVolEnv]);
    const double decay = timecents_ms(g.value[kGenDecayVolEnv]);
    const double release = timecents_ms(g.value[kGenReleaseVolEnv]);
    const int32_t sustain_cb = g.value[kGenSustainVolEnv];
    int32_t sustain = sustain_cb <= 0 ? 255 : sustain_cb >= 1000 ? 1 : static_cast<int32_t>(255 - sustain_cb * 0.255 + 0.5);
    sustain = std::min(sustain, 250);
    const int32_t levels[6] = {255, 250, sustain, 5, 4, 4};
    for (int32_t i = 0; i < 6; ++i) s.envelopeLevel[i] = levels[i] << 22;
    s.envelopeRate[0] = envelope_rate(255, attack);
    s.envelopeRate[1] = envelope_rate(5, hold);
    s.envelopeRate[2] = envelope_rate(250 - sustain, decay);
    s.envelopeRate[3] = envelope_rate(255, release);
    s.envelopeRate[4] = 200 << 22;
    s.envelopeRate[5] = 200 << 22;
    s.modes |= MODE_ENVELOPE;
  }

  // Tremolo: one cycle (32768) in 1/f seconds, advanced once per control period.
  const double rate = common::output_rate();
  if (g.has(kGenModLfoToVolume)) {
    const int32_t depth = std::clamp(g.value[kGenModLfoToVolume] * 128 / 120, -128, 127);
    s.tremoloDepth = static_cast<uint8_t>(depth);
    const double f = lfo_frequency(g, kGenFreqModLfo);
    s.tremoloPhaseStep = saturate_int32(f * 32768.0 * control_ratio() / (1000.0 * rate));
    s.tremoloSweepStep = 0;
  }
  // Vibrato: 64 table steps a cycle, one cycle in 1/f seconds.
  if (g.has(kGenVibLfoToPitch)) {
    s.vibratoDepth = static_cast<uint8_t>((g.value[kGenVibLfoToPitch] * 256) / 400);
    const double f = lfo_frequency(g, kGenFreqVibLfo);
    s.vibratoControlRatio = f > 0.0 ? std::max(1, saturate_int32(rate * 1000.0 / (f * 64.0))) : 0;
    s.vibratoSweepStep = 0;
  }
  return true;
}

// ---- Indexing ----

class Indexer {
 public:
  Indexer(SoundFontFile& sf, const SoundFontInfo& info) : sf_(sf), info_(info) {
    for (int32_t g = 0; g < kGenerators; ++g) defaults_[g] = generator_default(g, info.version);
  }

  void walk_preset(int32_t preset_index);
  bool exhausted() const { return exhausted_; }

 private:
  int32_t parse_layer(int32_t preset_index, const GeneratorSet& incoming, int32_t level);
  int32_t make_layer_sample(int32_t preset_index, const GeneratorSet& set);
  bool step() {
    if (++steps_ > kMaxZoneSteps || layer_samples_ >= kMaxLayerSamples) exhausted_ = true;
    return !exhausted_;
  }

  SoundFontFile& sf_;
  const SoundFontInfo& info_;
  int16_t defaults_[kGenerators];  // for this file's version
  int64_t steps_ = 0;
  int64_t layer_samples_ = 0;
  bool exhausted_ = false;
};

void Indexer::walk_preset(int32_t preset_index) {
  const PresetHeader& p = info_.presets[static_cast<size_t>(preset_index)];
  if (p.layers.empty()) return;
  const SFLayer* global = is_global_zone(p.layers[0]) ? &p.layers[0] : nullptr;
  for (size_t i = global ? 1 : 0; i < p.layers.size(); ++i) {
    if (!step()) return;
    GeneratorSet set;
    set.clear();
    if (global) set.apply(*global, 1);
    set.apply(p.layers[i], 2);
    if (parse_layer(preset_index, set, 0) == 1) return;
  }
}

int32_t Indexer::parse_layer(int32_t preset_index, const GeneratorSet& incoming, int32_t level) {
  if (level >= 2) {
    std::fprintf(stderr, "parse_layer: too deep instrument level\n");
    return 1;
  }
  if (!incoming.has(kGenInstrument)) return 2;
  const int32_t n = incoming.value[kGenInstrument];
  const PresetHeader& p = info_.presets[static_cast<size_t>(preset_index)];
  if (p.bank == kDrumBank && p.preset != 0 && n == 0) return 2;
  if (n < 0 || n >= static_cast<int32_t>(info_.instruments.size())) return 2;
  const InstrumentHeader& inst = info_.instruments[static_cast<size_t>(n)];
  if (inst.layers.empty()) return 2;
  const SFLayer* global = is_global_zone(inst.layers[0]) ? &inst.layers[0] : nullptr;
  for (size_t i = global ? 1 : 0; i < inst.layers.size(); ++i) {
    if (!step()) return 1;
    GeneratorSet set;
    set.clear();
    if (global) set.apply(*global, 1);
    set.apply(inst.layers[i], 2);
    if (set.has(kGenSampleId)) {
      if (static_cast<uint16_t>(set.value[kGenSampleId]) >= info_.samples.size()) continue;  // no such sample
      complete_zone(set, incoming, info_.version, defaults_);
      if (ranges_valid(set) && make_layer_sample(preset_index, set) == 1) return 1;
    } else {
      merge_set(set, incoming, info_.version);
      if (ranges_valid(set)) {
        const int32_t result = parse_layer(preset_index, set, level + 1);
        if (result != 0 && result != 2) return result;
      }
    }
  }
  return 0;
}

int32_t Indexer::make_layer_sample(int32_t preset_index, const GeneratorSet& set) {
  const uint16_t sample_index = static_cast<uint16_t>(set.value[kGenSampleId]);
  if (sample_index >= info_.samples.size()) return 2;
  const SampleHeader& h = info_.samples[sample_index];
  if (h.sampleType & kSampleTypeRom) {
    message(MessageKind::Info, MessageLevel::Debug, "preset %d is ROM sample: 0x%x", preset_index, h.sampleType);
    return 2;
  }
  const PresetHeader& p = info_.presets[static_cast<size_t>(preset_index)];
  const int32_t bank = p.bank;
  const int32_t preset = p.preset;
  const int32_t key_note = bank == kDrumBank ? set.range_low(kGenKeyRange) : -1;
  message(MessageKind::Info, MessageLevel::DebugDetail, "SF make inst pridx=%d bank=%d preset=%d keynote=%d",
          preset_index, bank, preset, key_note);
  if (excluded(sf_, bank, preset, key_note)) {
    message(MessageKind::Info, MessageLevel::DebugDetail, " * Excluded");
    return 2;
  }
  const int32_t order = order_of(sf_, bank, preset, key_note);

  SFLayerSample layer;
  layer.sample.fixedNote = static_cast<int8_t>(bank == kDrumBank ? key_note : 0);
  layer.sample.highVelocity = 127;
  const ZoneContext z{sf_, info_, sf_.fileName};
  if (!convert_zone(z, set, h, layer)) return 2;

  SFPresetEntry*& head = sf_.index[bucket_of(bank, preset, key_note)];
  SFPresetEntry* entry = head;
  while (entry && !(entry->bank == bank && entry->preset == preset && (key_note < 0 || entry->keyNote == key_note))) {
    entry = entry->next;
  }
  if (entry == nullptr) {
    entry = new (common::pool_alloc(sf_.pool, sizeof(SFPresetEntry))) SFPresetEntry;
    entry->presetIndex = preset_index;
    entry->bank = bank;
    entry->preset = preset;
    entry->keyNote = key_note;
    entry->order = order;
    entry->next = head;
    head = entry;
  }
  auto* stored = new (common::pool_alloc(sf_.pool, sizeof(SFLayerSample))) SFLayerSample(layer);
  // Appended now, sorted by file position once the whole file is indexed.
  if (entry->tail) {
    entry->tail->next = stored;
  } else {
    entry->layers = stored;
  }
  entry->tail = stored;
  entry->layerCount++;
  layer_samples_++;
  return 0;
}

// Orders every entry's layers by file position; layers of equal position keep the
// order in which they were found.
void sort_layers(SoundFontFile& sf) {
  std::vector<SFLayerSample*> chain;
  for (SFPresetEntry* head : sf.index) {
    for (SFPresetEntry* e = head; e; e = e->next) {
      chain.clear();
      for (SFLayerSample* l = e->layers; l; l = l->next) chain.push_back(l);
      std::stable_sort(chain.begin(), chain.end(),
                       [](const SFLayerSample* a, const SFLayerSample* b) { return a->filePosition < b->filePosition; });
      for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->next = chain[i + 1];
      if (!chain.empty()) chain.back()->next = nullptr;
      e->layers = chain.empty() ? nullptr : chain.front();
      e->tail = chain.empty() ? nullptr : chain.back();
    }
  }
}

void index_soundfont(SoundFontFile& sf) {
  sf.indexed = true;
  message(MessageKind::Info, MessageLevel::Detail, "Init soundfonts `%s'", sf.fileName);
  sf.stream = io::search_and_open(sf.fileName, 1, 1);
  if (!sf.stream) {
    message(MessageKind::Error, MessageLevel::Normal, "Can't open soundfont file %s", sf.fileName);
    remove_soundfont(sf);
    return;
  }
  SoundFontInfo info;
  if (read_sf_info(info, *sf.stream, sf.fileName) != 0) {
    remove_soundfont(sf);
    return;
  }
  sf.version = info.version;
  sf.minor = info.minor;
  sf.samplePosition = info.samplePosition;
  sf.sampleSize = info.sampleSize;
  Indexer indexer(sf, info);
  for (int32_t i = 0; i < static_cast<int32_t>(info.presets.size()) && !indexer.exhausted(); ++i) {
    const PresetHeader& p = info.presets[static_cast<size_t>(i)];
    if (p.bank == kDrumBank) {
      if (p.preset >= kBanks) continue;
      create_tone_bank(true, p.preset);
    } else {
      if (p.bank >= kBanks || excluded(sf, p.bank, p.preset, -1)) continue;
      create_tone_bank(false, p.bank);
    }
    indexer.walk_preset(i);
  }
  if (indexer.exhausted()) {
    message(MessageKind::Warning, MessageLevel::Normal, "%s: too many zones; the rest of the file is not indexed",
            sf.fileName);
  }
  sort_layers(sf);
  sf.presetCount = static_cast<int32_t>(info.presets.size());
  sf.presetNames = common::pool_new_array<char*>(sf.pool, std::max<size_t>(info.presets.size(), 1));
  for (size_t i = 0; i < info.presets.size(); ++i) sf.presetNames[i] = common::pool_strdup(sf.pool, info.presets[i].name);
  free_sf_info(info);
  if (!io::url_can_seek(*sf.stream->stream)) io::file_close(sf.stream);
}

// ---- Loading ----

const SFPresetEntry* find_entry(const SoundFontFile& sf, int32_t order, int32_t bank, int32_t preset, int32_t key) {
  for (const SFPresetEntry* e = sf.index[bucket_of(bank, preset, key)]; e; e = e->next) {
    if (e->bank == bank && e->preset == preset && (key < 0 || e->keyNote == key) && e->order == order) return e;
  }
  return nullptr;
}

bool reopen(SoundFontFile& sf) {
  if (sf.stream) return true;
  sf.stream = io::search_and_open(sf.fileName, 1, 1);
  if (!sf.stream) {
    message(MessageKind::Error, MessageLevel::Normal, "Can't open soundfont file %s", sf.fileName);
    remove_soundfont(sf);
    return false;
  }
  // Sample data are reached by seeking; a stream that cannot seek is cached.
  if (!io::url_can_seek(*sf.stream->stream)) {
    io::UrlPtr cached = io::open_cache_url(std::move(sf.stream->stream));
    if (!cached) {
      io::file_close(sf.stream);
      message(MessageKind::Error, MessageLevel::Normal, "Can't open soundfont file %s", sf.fileName);
      remove_soundfont(sf);
      return false;
    }
    sf.stream->stream = std::move(cached);
  }
  return true;
}

// Reads a layer's data (little-endian 16-bit points) into a new block with one zero
// point after the data. Bytes that a truncated file no longer holds read as zero.
int16_t* read_layer_data(SoundFontFile& sf, const SFLayerSample& layer) {
  const int32_t points = layer.byteSize / 2;
  auto* data = static_cast<int16_t*>(common::guarded_alloc(static_cast<size_t>(layer.byteSize) + 2));
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  int64_t got = 0;
  if (io::file_seek(*sf.stream, layer.filePosition, SEEK_SET) >= 0) {
    got = io::file_read(bytes, 1, layer.byteSize, *sf.stream);
    if (got < 0) got = 0;
  }
  if (got < layer.byteSize) {
    message(MessageKind::Warning, MessageLevel::Normal, "%s: sample data end early; %d bytes read as silence",
            sf.fileName, static_cast<int32_t>(layer.byteSize - got));
    std::memset(bytes + got, 0, static_cast<size_t>(layer.byteSize - got));
  }
  for (int32_t i = 0; i < points; ++i) {
    data[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  data[points] = 0;
  return data;
}

Instrument* build_instrument(SoundFontFile& sf, const SFPresetEntry& entry) {
  const char* preset_name = entry.presetIndex < sf.presetCount ? sf.presetNames[entry.presetIndex] : "";
  if (entry.bank == kDrumBank) {
    message(MessageKind::Info, MessageLevel::Detail, "Loading SF Drumset %d %d: %s", entry.preset + progbase(),
            entry.keyNote, preset_name);
  } else {
    message(MessageKind::Info, MessageLevel::Detail, "Loading SF Tonebank %d %d: %s", entry.bank,
            entry.preset + progbase(), preset_name);
  }
  auto* instrument = new Instrument;
  instrument->kind = kInstrumentSoundFont;
  instrument->samples = new Sample[static_cast<size_t>(entry.layerCount)];
  // The data one instrument may read are bounded by what the file holds: zones that
  // overlap without sharing (different lengths or filters) cannot multiply it.
  int64_t budget = 2 * sf.sampleSize + (int64_t{4} << 20);
  const bool antialiasing = common::settings().antialiasing;
  int32_t count = 0;
  std::vector<const SFLayerSample*> loaded;
  for (const SFLayerSample* layer = entry.layers; layer && count < entry.layerCount; layer = layer->next) {
    const Sample& ls = layer->sample;
    message(MessageKind::Info, MessageLevel::Debug, "[%lld] Rate=%d LV=%d HV=%d Low=%d Hi=%d Root=%d Pan=%d",
            static_cast<long long>(layer->filePosition), ls.sampleRate, ls.lowVelocity, ls.highVelocity, ls.lowFreq,
            ls.highFreq, ls.rootFreq, ls.panning);
    Sample& s = instrument->samples[count];
    s = ls;
    s.data = nullptr;
    s.ownsData = 0;
    if (count > 0 && (s.fixedNote != 0 || (s.modes & MODE_LOOP))) {
      for (int32_t j = 0; j < count; ++j) {
        const Sample& other = instrument->samples[j];
        const SFLayerSample& ol = *loaded[static_cast<size_t>(j)];
        // A lender must hold exactly this sample's points: a shorter block would be read
        // past its end, a longer one has no zero point after this sample's data.
        if (other.data && ol.filePosition == layer->filePosition && ol.cutoff == layer->cutoff &&
            ol.resonance == layer->resonance && other.dataLength == s.dataLength &&
            (!antialiasing || other.sampleRate == s.sampleRate) &&
            (other.fixedNote == 0 || (other.modes & MODE_LOOP))) {
          s.data = other.data;
          message(MessageKind::Info, MessageLevel::Debug, " * Cached");
          break;
        }
      }
    }
    if (s.data == nullptr) {
      if (layer->byteSize > budget) {
        message(MessageKind::Warning, MessageLevel::Normal, "%s: preset %s reads more sample data than the file holds",
                sf.fileName, preset_name);
        break;
      }
      budget -= layer->byteSize;
      message(MessageKind::Info, MessageLevel::DebugDetail, "Data: %lld %lld V=%g, envofs: %d %d %d %d %d %d",
              static_cast<long long>(layer->filePosition),
              static_cast<long long>(layer->filePosition + layer->byteSize), s.volume, s.envelopeLevel[0] >> 22,
              s.envelopeLevel[1] >> 22, s.envelopeLevel[2] >> 22, s.envelopeLevel[3] >> 22, s.envelopeLevel[4] >> 22,
              s.envelopeLevel[5] >> 22);
      s.data = read_layer_data(sf, *layer);
      s.ownsData = 1;
      if (layer->cutoff > 0) {
        message(MessageKind::Info, MessageLevel::Debug, " * Filter: cutoff=%dHz resonance=%g", layer->cutoff,
                layer->resonance);
        sf_lowpass(s, layer->cutoff, layer->resonance);
      }
      if (antialiasing) antialias(s.data, s.dataLength >> kFractionBits, s.sampleRate, common::output_rate());
      if (s.fixedNote != 0 && !(s.modes & MODE_LOOP)) pre_resample(s);
    }
    loaded.push_back(layer);
    ++count;
  }
  instrument->sampleCount = count;
  if (count == 0) {
    free_instrument(instrument);
    return nullptr;
  }
  return instrument;
}

}  // namespace

// ---- Interfaces ----

void register_soundfont(const char* file_name, int32_t order, int32_t cutoff, int32_t reso, int32_t amp) {
  if (file_name == nullptr) return;
  SoundFontFile* sf = find_soundfont(file_name);
  if (sf == nullptr) {
    // The name is not taken from the pool, which stays empty until the font is indexed
    // or given rules.
    sf = new SoundFontFile;
    sf->fileName = common::guarded_strdup(file_name);
    sf->next = g_soundfonts;
    g_soundfonts = sf;
    g_by_name.emplace(sf->fileName, sf);
  }
  if (order >= 0) sf->order = static_cast<uint8_t>(order);
  if (cutoff >= 0) sf->cutoffSwitch = cutoff != 0;
  if (reso >= 0) sf->resonanceSwitch = reso != 0;
  if (amp != -1) sf->amplification = amp * 0.01;
  g_current = sf;
}

void forget_soundfont(const char* file_name) {
  if (file_name == nullptr) return;
  if (SoundFontFile* sf = find_soundfont(file_name)) remove_soundfont(*sf);
}

int32_t add_soundfont_exclude(int32_t bank, int32_t preset, int32_t key) {
  if (g_current == nullptr) return 1;
  auto* rule = static_cast<SFExcludeRule*>(common::pool_alloc(g_current->pool, sizeof(SFExcludeRule)));
  *rule = {preset, bank, key, g_current->excludes};
  g_current->excludes = rule;
  return 0;
}

int32_t add_soundfont_order(int32_t bank, int32_t preset, int32_t key, int32_t order) {
  if (g_current == nullptr) return 1;
  auto* rule = static_cast<SFOrderRule*>(common::pool_alloc(g_current->pool, sizeof(SFOrderRule)));
  *rule = {preset, bank, key, order, g_current->orders};
  g_current->orders = rule;
  return 0;
}

void index_soundfonts() {
  for (SoundFontFile* sf = g_soundfonts; sf; sf = sf->next) {
    if (!removed(*sf) && !sf->indexed) index_soundfont(*sf);
  }
}

Instrument* load_soundfont_instrument(int32_t order, int32_t bank, int32_t preset, int32_t key) {
  for (SoundFontFile* sf = g_soundfonts; sf; sf = sf->next) {
    if (removed(*sf) || !sf->indexed) continue;
    const SFPresetEntry* entry = find_entry(*sf, order, bank, preset, key);
    if (entry == nullptr || entry->layers == nullptr) continue;
    if (!reopen(*sf)) continue;
    return build_instrument(*sf, *entry);
  }
  return nullptr;
}

const char* soundfont_preset_title(int32_t bank, int32_t preset, int32_t key, const char** file_name) {
  for (const SoundFontFile* sf = g_soundfonts; sf; sf = sf->next) {
    if (removed(*sf)) continue;
    for (const SFPresetEntry* e = sf->index[bucket_of(bank, preset, key)]; e; e = e->next) {
      if (e->bank != bank || e->preset != preset || (key >= 0 && e->keyNote != key)) continue;
      if (e->presetIndex >= sf->presetCount) continue;
      if (file_name) *file_name = sf->fileName;
      return sf->presetNames[e->presetIndex];
    }
  }
  return nullptr;
}

void sf_lowpass(Sample& sample, int32_t cutoff, double resonance) {
  const double fc = cutoff;
  if (2.0 * sample.sampleRate < fc) {
    message(MessageKind::Warning, MessageLevel::Normal, "Lowpass: center must be < data rate*2");
    return;
  }
  const double t = 1.0 / sample.sampleRate;
  const double x = 5.0 * M_PI * fc * t;
  double b0 = 0.8 * x;
  double a1 = 0.8 * std::exp(-x * t);
  double a2 = 0.0;
  if (resonance != 0.0) {
    const double r = std::exp(-2.0 * M_PI * (cutoff / 5) * t);
    a2 = -r;
    const double e = std::cos(2.0 * M_PI * t * fc) * (-4.0) * r / (r + 1.0);
    a1 -= e;
    b0 += (1.0 - r) * resonance * std::sqrt(1.0 - e * e * 0.25 / r);
  }
  // A filter that cannot be computed leaves the data as they are.
  if (!std::isfinite(b0) || !std::isfinite(a1) || !std::isfinite(a2)) return;
  const int32_t points = sample.dataLength >> kFractionBits;
  double y1 = 0.0;
  double y2 = 0.0;
  for (int32_t i = 0; i < points; ++i) {
    double y = sample.data[i] * b0 + y2 * a2 + y1 * a1;
    y = std::clamp(y, -32768.0, 32767.0);
    sample.data[i] = static_cast<int16_t>(std::lround(y * 0.6));
    y2 = y1;
    y1 = static_cast<int16_t>(std::lround(y));
  }
}

void free_soundfonts() {
  while (g_soundfonts) {
    SoundFontFile* sf = g_soundfonts;
    g_soundfonts = sf->next;
    if (sf->stream) io::file_close(sf->stream);
    common::guarded_free(sf->fileName);
    delete sf;
  }
  g_by_name.clear();
  g_current = nullptr;
}

}  // namespace melvanor::instruments
