// The SoundFont bank: indexing walks every preset of a registered file down to its
// samples and turns each zone into a ready Sample record (an SFLayerSample) filed under
// bank, preset and key note; the instrument builder reads the sample data when an
// instrument is loaded. The files and their rules are kept by SoundFontList, the zone
// conversion is in SoundFontZone.
#include "instruments/SoundFontBank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/Memory.h"
#include "common/MemoryBlockPool.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Settings.h"
#include "instruments/Antialias.h"
#include "instruments/PreResample.h"
#include "instruments/SoundFontList.h"
#include "instruments/SoundFontReader.h"
#include "instruments/SoundFontZone.h"
#include "instruments/ToneBank.h"
#include "instruments/VorbisDecoder.h"
#include "io/OpenFile.h"

namespace melvanor::instruments {

using common::message;
using common::MessageKind;
using common::MessageLevel;

namespace {

// A file may not make indexing do more work, or keep more zones, than these: real
// SoundFonts stay far below them, crafted ones cannot make indexing hang or grow.
constexpr int64_t kMaxLayerSamples = int64_t{1} << 18;
constexpr int64_t kMaxZoneSteps = int64_t{1} << 21;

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
  void file_layer(int32_t preset_index, int32_t bank, int32_t preset, int32_t key_note, int32_t order,
                  const SFLayerSample& layer);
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
  if (p.bank == kSfDrumBank && p.preset != 0 && n == 0) return 2;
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
  // A drum zone serves every key of its range, each key its own drum note at its own
  // pitch; a melodic zone is filed once for all keys (-1).
  const bool drums = bank == kSfDrumBank;
  const int32_t low_key = drums ? set.range_low(kGenKeyRange) : -1;
  const int32_t high_key = drums ? set.range_high(kGenKeyRange) : -1;

  SFLayerSample layer;
  layer.sample.highVelocity = 127;
  const ZoneContext z{sf_, info_, sf_.fileName};
  bool converted = false;
  int8_t zone_key = 0;  // the zone's own fixed key (keynum), 0 for none
  for (int32_t key_note = low_key; key_note <= high_key; ++key_note) {
    message(MessageKind::Info, MessageLevel::DebugDetail, "SF make inst pridx=%d bank=%d preset=%d keynote=%d",
            preset_index, bank, preset, key_note);
    if (excluded(sf_, bank, preset, key_note)) {
      message(MessageKind::Info, MessageLevel::DebugDetail, " * Excluded");
      continue;
    }
    if (!converted) {
      if (!convert_zone(z, set, h, layer)) return 2;
      converted = true;
      zone_key = layer.sample.fixedNote;
    }
    if (layer_samples_ >= kMaxLayerSamples) {
      exhausted_ = true;
      return 1;
    }
    layer.sample.fixedNote = zone_key != 0 ? zone_key : static_cast<int8_t>(drums ? key_note : 0);
    file_layer(preset_index, bank, preset, key_note, order_of(sf_, bank, preset, key_note), layer);
  }
  return converted ? 0 : 2;
}

void Indexer::file_layer(int32_t preset_index, int32_t bank, int32_t preset, int32_t key_note, int32_t order,
                         const SFLayerSample& layer) {
  SFPresetEntry*& head = sf_.index[preset_bucket(bank, preset, key_note)];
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
    if (p.bank == kSfDrumBank) {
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
  for (const SFPresetEntry* e = sf.index[preset_bucket(bank, preset, key)]; e; e = e->next) {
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

// The decoded streams of the compressed zones of one instrument, so that zones that
// share a stream decode it once.
struct DecodedStream {
  int64_t filePosition;
  std::vector<int16_t> points;
};

// Decodes a compressed zone's stream (or takes it from `decoded`), places the zone's
// points and loop in it and copies them into a new block with one zero point after
// them; the sample gets the placed positions. None when the stream cannot be read or
// decoded, or the zone does not fit it (reported).
int16_t* read_compressed_data(SoundFontFile& sf, const SFLayerSample& layer, const char* preset_name, Sample& s,
                              std::vector<DecodedStream>& decoded) {
  const DecodedStream* stream = nullptr;
  for (const DecodedStream& d : decoded) {
    if (d.filePosition == layer.filePosition) stream = &d;
  }
  if (stream == nullptr) {
    std::vector<uint8_t> bytes(static_cast<size_t>(layer.byteSize));
    int64_t got = -1;
    if (io::file_seek(*sf.stream, layer.filePosition, SEEK_SET) >= 0) {
      got = io::file_read(bytes.data(), 1, layer.byteSize, *sf.stream);
    }
    DecodedStream d{layer.filePosition, {}};
    // No zone plays more than this many frames of its stream.
    const int64_t most = layer.packed.start + kMaxSamplePoints;
    if (got != layer.byteSize || !decode_vorbis(bytes, most, d.points) || d.points.empty()) {
      message(MessageKind::Warning, MessageLevel::Normal,
              "%s: preset %s: the compressed data of sample %s cannot be decoded; the sample is left out",
              sf.fileName, preset_name, layer.packed.sampleName);
      return nullptr;
    }
    decoded.push_back(std::move(d));
    stream = &decoded.back();
  }
  SFLayerSample placed = layer;
  if (!place_decoded_data(sf.fileName, placed, static_cast<int64_t>(stream->points.size()))) return nullptr;
  s = placed.sample;
  s.data = nullptr;
  s.ownsData = 0;
  const int32_t points = s.dataLength >> kFractionBits;
  auto* data = static_cast<int16_t*>(common::guarded_alloc((static_cast<size_t>(points) + 1) * sizeof(int16_t)));
  std::memcpy(data, stream->points.data() + layer.packed.start, static_cast<size_t>(points) * sizeof(int16_t));
  data[points] = 0;
  return data;
}

Instrument* build_instrument(SoundFontFile& sf, const SFPresetEntry& entry) {
  const char* preset_name = entry.presetIndex < sf.presetCount ? sf.presetNames[entry.presetIndex] : "";
  if (entry.bank == kSfDrumBank) {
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
  std::vector<DecodedStream> decoded;
  for (const SFLayerSample* layer = entry.layers; layer && count < entry.layerCount; layer = layer->next) {
    const Sample& ls = layer->sample;
    message(MessageKind::Info, MessageLevel::Debug, "[%lld] Rate=%d LV=%d HV=%d Low=%d Hi=%d Root=%d Pan=%d",
            static_cast<long long>(layer->filePosition), ls.sampleRate, ls.lowVelocity, ls.highVelocity, ls.lowFreq,
            ls.highFreq, ls.rootFreq, ls.panning);
    Sample& s = instrument->samples[count];
    s = ls;
    s.data = nullptr;
    s.ownsData = 0;
    // Compressed zones are not shared: the points a zone keeps depend on its offsets into
    // the decoded stream, which is decoded once per instrument anyway.
    if (count > 0 && !layer->compressed && (s.fixedNote != 0 || (s.modes & MODE_LOOP))) {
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
      if (layer->compressed) {
        s.data = read_compressed_data(sf, *layer, preset_name, s, decoded);
        if (s.data == nullptr) continue;
      } else {
        s.data = read_layer_data(sf, *layer);
      }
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

void index_soundfonts() {
  for (SoundFontFile* sf = first_soundfont(); sf; sf = sf->next) {
    if (!removed(*sf) && !sf->indexed) index_soundfont(*sf);
  }
}

Instrument* load_soundfont_instrument(int32_t order, int32_t bank, int32_t preset, int32_t key) {
  for (SoundFontFile* sf = first_soundfont(); sf; sf = sf->next) {
    if (removed(*sf) || !sf->indexed) continue;
    const SFPresetEntry* entry = find_entry(*sf, order, bank, preset, key);
    if (entry == nullptr || entry->layers == nullptr) continue;
    if (!reopen(*sf)) continue;
    return build_instrument(*sf, *entry);
  }
  return nullptr;
}

const char* soundfont_preset_title(int32_t bank, int32_t preset, int32_t key, const char** file_name) {
  for (const SoundFontFile* sf = first_soundfont(); sf; sf = sf->next) {
    if (removed(*sf)) continue;
    for (const SFPresetEntry* e = sf->index[preset_bucket(bank, preset, key)]; e; e = e->next) {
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

}  // namespace melvanor::instruments
