#include "instruments/PatchLoader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>

#include "common/Memory.h"
#include "common/Message.h"
#include "common/OutputMode.h"
#include "common/Saturate.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "instruments/Antialias.h"
#include "instruments/PreResample.h"
#include "instruments/ToneBank.h"
#include "io/ByteReader.h"
#include "io/OpenFile.h"

namespace melvanor::instruments {

namespace {

using common::message;
using common::MessageKind;
using common::MessageLevel;
using common::saturate_int32;

constexpr int32_t kHeaderSize = 239;
constexpr int32_t kSampleHeaderSize = 96;
constexpr int32_t kPrefixSize = 128;
// Magic and id compared together, each with its NUL: 12 + 10 bytes.
constexpr size_t kMagicSize = 22;
constexpr char kMagic110[] = "GF1PATCH110\0ID#000002";
constexpr char kMagic100[] = "GF1PATCH100\0ID#000002";
static_assert(sizeof kMagic110 == kMagicSize && sizeof kMagic100 == kMagicSize);

constexpr const char* kPatchExtensions[] = {".pat"};
constexpr size_t kMaxNameLength = 1024;  // a candidate name must stay below this

// The engine adds a stage's rate to a volume of at most 255 << 22; this bound keeps
// that sum inside int32.
constexpr int64_t kMaxEnvelopeRate = std::numeric_limits<int32_t>::max() - (int64_t{255} << 22);

// -R rows: rate and offset bytes of envelope stages 3, 4 and 5.
struct ReleaseRow {
  uint8_t rates[3];
  uint8_t offsets[3];
};
constexpr ReleaseRow kReleaseRows[4] = {
    {{0x96, 0xC8, 0xC8}, {0xAA, 0x55, 0x00}},  // long slight release
    {{0xC8, 0xC8, 0xC8}, {0x32, 0x19, 0x00}},  // long loud release
    {{0xE6, 0xE6, 0xE6}, {0xC8, 0x64, 0x08}},  // short release
    {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},  // no release
};

// The fields of the 239-byte patch header that the loader uses.
struct PatchHeader {
  uint8_t magic[kMagicSize];  // magic and id, each with its NUL
  uint8_t instruments;        // must be 0 or 1
  uint8_t layers;             // must be 0 or 1
  uint8_t samples;
};

PatchHeader decode_patch_header(std::span<const uint8_t, kHeaderSize> bytes) {
  io::ByteReader r(bytes);
  PatchHeader h;
  r.bytes(h.magic);
  r.seek(82);
  h.instruments = r.u8();
  r.seek(151);
  h.layers = r.u8();
  r.seek(198);
  h.samples = r.u8();
  return h;
}

// One LFO as a sample header gives it.
struct LfoBytes {
  uint8_t sweep;
  uint8_t rate;
  uint8_t depth;
  bool active() const { return rate != 0 && depth != 0; }
};

// The 96-byte sample header; the wave name, tune and scale fields are skipped.
struct PatchSampleHeader {
  uint8_t fractions;  // low nibble: loop-start fraction, high nibble: loop-end fraction
  uint32_t data_length;  // bytes
  uint32_t loop_start;   // bytes
  uint32_t loop_end;     // bytes
  uint16_t rate;         // Hz
  int32_t low_freq;      // 1/1000 Hz
  int32_t high_freq;
  int32_t root_freq;
  uint8_t balance;  // 0..15
  uint8_t envelope_rates[6];
  uint8_t envelope_offsets[6];
  LfoBytes tremolo;
  LfoBytes vibrato;
  uint8_t modes;
};

PatchSampleHeader decode_sample_header(std::span<const uint8_t, kSampleHeaderSize> bytes) {
  io::ByteReader r(bytes);
  PatchSampleHeader h;
  r.skip(7);
  h.fractions = r.u8();
  h.data_length = r.u32le();
  h.loop_start = r.u32le();
  h.loop_end = r.u32le();
  h.rate = r.u16le();
  h.low_freq = r.i32le();
  h.high_freq = r.i32le();
  h.root_freq = r.i32le();
  r.skip(2);
  h.balance = r.u8();
  r.bytes(h.envelope_rates);
  r.bytes(h.envelope_offsets);
  h.tremolo = {r.u8(), r.u8(), r.u8()};
  h.vibrato = {r.u8(), r.u8(), r.u8()};
  h.modes = r.u8();
  return h;
}

// The conversion settings of one load, taken once from the run settings.
struct Conversion {
  int64_t output_rate;
  int64_t control_ratio;
  bool fast_decay;
  bool antialiasing;
  const ReleaseRow* release;  // none without -R
};

Conversion current_conversion() {
  const common::RunSettings& s = common::settings();
  Conversion c;
  c.output_rate = std::max<int32_t>(1, common::output_rate());
  // Before the driver fixes the control ratio (0), its own rule applies: the output
  // rate / 1000 within 1..255. A zero ratio would give envelopes that never move.
  c.control_ratio = s.control_ratio > 0 ? s.control_ratio : std::clamp<int64_t>(c.output_rate / 1000, 1, 255);
  c.fast_decay = s.fast_decay;
  c.antialiasing = s.antialiasing;
  c.release = s.release_modification >= 1 && s.release_modification <= 4
                  ? &kReleaseRows[s.release_modification - 1]
                  : nullptr;
  return c;
}

int32_t envelope_rate(uint8_t byte, const Conversion& c) {
  const int64_t r = static_cast<int64_t>(byte & 63) << (3 * (3 - (byte >> 6)));
  int64_t rate = (44100 * r) / c.output_rate * c.control_ratio;
  rate <<= c.fast_decay ? 10 : 9;
  return static_cast<int32_t>(std::min(rate, kMaxEnvelopeRate));
}

// Reads the 239-byte patch header; a file whose first byte is 0 carries a 128-byte
// prefix before it.
bool read_header(io::OpenFile& file, uint8_t* header) {
  int32_t first = io::read_url_byte(*file.stream);
  if (first == 0) {
    io::file_skip(file, kPrefixSize - 1);
    first = io::read_url_byte(*file.stream);
  }
  if (first < 0) return false;
  header[0] = static_cast<uint8_t>(first);
  return io::file_read(header + 1, 1, kHeaderSize - 1, file) == kHeaderSize - 1;
}

// Reads and drops n bytes; returns how many could be read.
int64_t discard(io::OpenFile& file, int64_t n) {
  uint8_t scratch[4096];
  int64_t done = 0;
  while (done < n) {
    const int64_t want = std::min<int64_t>(n - done, sizeof scratch);
    const int64_t got = io::file_read(scratch, 1, want, file);
    if (got <= 0) break;
    done += got;
    if (got < want) break;
  }
  return done;
}

// Reads `points` sample points (16-bit little-endian, or bytes that land in the high
// half of a 16-bit value) into data; returns the bytes read.
int64_t read_points(io::OpenFile& file, int16_t* data, int64_t points, bool sixteen_bit) {
  if (sixteen_bit) {
    const int64_t got = std::max<int64_t>(0, io::file_read(data, 1, points * 2, file));
    if constexpr (std::endian::native == std::endian::big) {
      for (int64_t i = 0; i < got / 2; ++i) {
        const auto v = static_cast<uint16_t>(data[i]);
        data[i] = static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v >> 8));
      }
    }
    return got;
  }
  uint8_t chunk[4096];
  int64_t done = 0;
  while (done < points) {
    const int64_t want = std::min<int64_t>(points - done, sizeof chunk);
    const int64_t got = io::file_read(chunk, 1, want, file);
    if (got <= 0) break;
    int16_t* out = data + done;
    for (int64_t i = 0; i < got; ++i) out[i] = static_cast<int16_t>(static_cast<uint16_t>(chunk[i]) << 8);
    done += got;
    if (got < want) break;
  }
  return done;
}

int32_t peak_of(const int16_t* data, int64_t n) {
  int32_t peak = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t v = data[i];
    peak = std::max(peak, v < 0 ? -v : v);
  }
  return peak;
}

// Tremolo: both steps per control update, from the sweep and rate bytes.
void set_up_tremolo(const LfoBytes& b, const Conversion& c, Sample& s) {
  if (!b.active()) {
    s.tremoloSweepStep = s.tremoloPhaseStep = 0;
    s.tremoloDepth = 0;
    message(MessageKind::Info, MessageLevel::Debug, " * no tremolo");
    return;
  }
  s.tremoloSweepStep = b.sweep == 0 ? 0 : saturate_int32(c.control_ratio * 2490368 / (c.output_rate * b.sweep));
  s.tremoloPhaseStep = saturate_int32(c.control_ratio * 1024 * b.rate * 32 / (c.output_rate * 38));
  s.tremoloDepth = b.depth;
  message(MessageKind::Info, MessageLevel::Debug, " * tremolo: sweep %d, phase %d, depth %d", s.tremoloSweepStep,
          s.tremoloPhaseStep, s.tremoloDepth);
}

// Vibrato: its own control ratio from the rate byte, and a sweep step per update.
void set_up_vibrato(const LfoBytes& b, const Conversion& c, Sample& s) {
  if (!b.active()) {
    s.vibratoSweepStep = s.vibratoControlRatio = 0;
    s.vibratoDepth = 0;
    message(MessageKind::Info, MessageLevel::Debug, " * no vibrato");
    return;
  }
  s.vibratoControlRatio = saturate_int32(c.output_rate * 38 / (b.rate * 64));
  s.vibratoSweepStep = b.sweep == 0 ? 0
                                    : saturate_int32(s.vibratoControlRatio * 2490368.0 /
                                                     (static_cast<double>(b.sweep) * c.output_rate));
  s.vibratoDepth = b.depth;
  message(MessageKind::Info, MessageLevel::Debug, " * vibrato: sweep %d, ctl %d, depth %d", s.vibratoSweepStep,
          s.vibratoControlRatio, s.vibratoDepth);
}

// The mode rules, in order: a loop implies sustain, then the strip options, and with
// automatic envelope stripping the patch's own envelope decides.
uint8_t apply_mode_rules(const PatchSampleHeader& h, const PatchOptions& options) {
  uint8_t modes = h.modes;
  if (modes & MODE_LOOP) modes |= MODE_SUSTAIN;
  if (options.strip_loop == 1 && (modes & 0x3C)) {
    message(MessageKind::Info, MessageLevel::Debug, " - Removing loop and/or sustain");
    modes &= 0xC3;
  }
  if (options.strip_envelope == 1) {
    if (modes & MODE_ENVELOPE) message(MessageKind::Info, MessageLevel::Debug, " - Removing envelope");
    modes &= ~MODE_ENVELOPE;
  } else if (options.strip_envelope != 0) {
    if (modes & (MODE_LOOP | MODE_PINGPONG | MODE_REVERSE)) {
      const uint8_t* rates = h.envelope_rates;
      const bool all_fastest = std::all_of(rates, rates + 6, [](uint8_t b) { return b == 63; });
      if (all_fastest || h.envelope_offsets[5] > 99) {
        message(MessageKind::Info, MessageLevel::Debug, " - Weirdness, removing envelope");
        modes &= ~MODE_ENVELOPE;
      } else if (!(modes & MODE_SUSTAIN)) {
        message(MessageKind::Info, MessageLevel::Debug, " - No sustain, removing envelope");
        modes &= ~MODE_ENVELOPE;
      }
    } else {
      modes &= ~(MODE_SUSTAIN | MODE_ENVELOPE);
      message(MessageKind::Info, MessageLevel::Debug, " - No loop, removing sustain and envelope");
    }
  }
  return modes;
}

// The six envelope stages; -R replaces the bytes of the release stages 3 to 5.
void convert_envelope(const PatchSampleHeader& h, const Conversion& c, Sample& s) {
  for (int32_t stage = 0; stage < 6; ++stage) {
    uint8_t rate_byte = h.envelope_rates[stage];
    uint8_t offset_byte = h.envelope_offsets[stage];
    if (c.release != nullptr && stage >= 3) {
      rate_byte = c.release->rates[stage - 3];
      offset_byte = c.release->offsets[stage - 3];
    }
    s.envelopeRate[stage] = envelope_rate(rate_byte, c);
    s.envelopeLevel[stage] = static_cast<int32_t>(offset_byte) << 22;
  }
}

// Reads the sample's data into a new block that the sample owns, as 16-bit values;
// returns the points kept, or -1 after the message on a short read. A longer sample
// than 20.12 positions can address keeps its first points.
int64_t read_data(io::OpenFile& file, const char* file_name, int32_t index, uint32_t data_length,
                  bool sixteen_bit, Sample& s) {
  const int64_t bytes_per_point = sixteen_bit ? 2 : 1;
  int64_t points = data_length / bytes_per_point;
  const bool too_long = points > kMaxSamplePoints;
  if (too_long) points = kMaxSamplePoints;
  s.data = static_cast<int16_t*>(common::guarded_alloc(static_cast<size_t>(points + 1) * sizeof(int16_t)));
  s.ownsData = 1;
  int64_t got = read_points(file, s.data, points, sixteen_bit);
  if (got == points * bytes_per_point) got += discard(file, data_length - got);
  if (got < data_length) {
    // What the file holds against the length its header claims.
    message(MessageKind::Error, MessageLevel::Normal, "Too small this patch length: %lld < %lld",
            static_cast<long long>(got), static_cast<long long>(data_length));
    return -1;
  }
  if (too_long) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %d is too long, only its first %d points are kept",
            file_name, index, kMaxSamplePoints);
  }
  s.data[points] = 0;
  return points;
}

// Loop points as byte offsets into the 16-bit data.
struct LoopBytes {
  int64_t start;
  int64_t end;
};

// The loop of the file kept inside the data, so that a reversal cannot make it
// negative; a reversed sample is turned round and then loops forward.
LoopBytes place_loop(const PatchSampleHeader& h, const char* file_name, int32_t index, int64_t points,
                     uint8_t& modes, int16_t* data) {
  const bool sixteen_bit = (modes & MODE_16BIT) != 0;
  const int64_t data_bytes = points * 2;
  LoopBytes loop{static_cast<int64_t>(h.loop_start) * (sixteen_bit ? 1 : 2),
                 static_cast<int64_t>(h.loop_end) * (sixteen_bit ? 1 : 2)};
  if (loop.start > data_bytes || loop.end > data_bytes) {
    if (modes & (MODE_LOOP | MODE_REVERSE)) {
      message(MessageKind::Warning, MessageLevel::Verbose, "%s: the loop of sample %d reaches past its data, clamped",
              file_name, index);
    }
    loop.start = std::min(loop.start, data_bytes);
    loop.end = std::min(loop.end, data_bytes);
  }
  if (modes & MODE_REVERSE) {
    message(MessageKind::Warning, MessageLevel::Normal, "Reverse loop in %s", file_name);
    std::reverse(data, data + points);
    loop = {data_bytes - loop.end, data_bytes - loop.start};
    modes = static_cast<uint8_t>((modes & ~MODE_REVERSE) | MODE_LOOP);
  }
  return loop;
}

// The volume: a percentage, or with amp -1 the factor that brings the peak to full
// scale.
double sample_volume(const PatchOptions& options, const int16_t* data, int64_t points) {
  if (options.amp != -1) return options.amp * 0.01;
  const int32_t peak = peak_of(data, points);
  // Silence has no peak to compensate; it keeps unit volume.
  const double volume = peak > 0 ? 32768.0 / peak : 1.0;
  message(MessageKind::Info, MessageLevel::Debug, " * volume comp: %f", volume);
  return volume;
}

// Converts one sample: header, LFOs, mode rules, envelope, then data, loop and
// volume; false on a read error or a refused header (the caller prints "Error reading
// sample %d"). The data block, once allocated, is owned by the sample, so the caller
// frees it with the instrument.
bool read_sample(io::OpenFile& file, const char* file_name, const PatchOptions& options, const Conversion& c,
                 int32_t index, Sample& s) {
  uint8_t bytes[kSampleHeaderSize];
  if (io::file_read(bytes, 1, kSampleHeaderSize, file) != kSampleHeaderSize) return false;
  const PatchSampleHeader h = decode_sample_header(bytes);

  message(MessageKind::Info, MessageLevel::Debug, "Rate/Low/Hi/Root = %d/%d/%d/%d", h.rate, h.low_freq, h.high_freq,
          h.root_freq);
  // A rate of 0 would mean "pre-resampled" to the engine, and both values divide.
  if (h.rate == 0) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: sample %d has an invalid sample rate of 0 Hz", file_name,
            index);
    return false;
  }
  if (h.root_freq <= 0) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: sample %d has an invalid root frequency of %d", file_name,
            index, h.root_freq);
    return false;
  }
  s.sampleRate = h.rate;
  s.lowFreq = h.low_freq;
  s.highFreq = h.high_freq;
  s.rootFreq = h.root_freq;
  s.panning = static_cast<int8_t>(options.pan == -1 ? (h.balance * 8 + 4) & 0x7F : options.pan & 0x7F);
  set_up_tremolo(h.tremolo, c, s);
  set_up_vibrato(h.vibrato, c, s);

  message(MessageKind::Info, MessageLevel::Debug, " * mode: 0x%02x", h.modes);
  s.fixedNote = static_cast<int8_t>(options.note == -1 ? 0 : std::clamp(options.note, 0, 127));
  uint8_t modes = apply_mode_rules(h, options);
  convert_envelope(h, c, s);

  const int64_t points = read_data(file, file_name, index, h.data_length, (modes & MODE_16BIT) != 0, s);
  if (points < 0) return false;
  int16_t* data = s.data;
  if (modes & MODE_UNSIGNED) {
    for (int64_t i = 0; i < points; ++i) data[i] = static_cast<int16_t>(static_cast<uint16_t>(data[i]) ^ 0x8000);
  }
  const LoopBytes loop = place_loop(h, file_name, index, points, modes, data);
  if (c.antialiasing) antialias(data, static_cast<int32_t>(points), h.rate, static_cast<int32_t>(c.output_rate));
  s.volume = sample_volume(options, data, points);

  // 20.12 positions. A loop that is empty once its fractions are applied cannot play.
  const int64_t length = points << kFractionBits;
  s.dataLength = static_cast<int32_t>(length);
  s.loopStart = static_cast<int32_t>(
      std::min(length, (loop.start / 2) << kFractionBits | static_cast<int64_t>(h.fractions & 0x0F) << 8));
  s.loopEnd = static_cast<int32_t>(
      std::min(length, (loop.end / 2) << kFractionBits | static_cast<int64_t>(h.fractions >> 4) << 8));
  if ((modes & MODE_LOOP) && s.loopStart >= s.loopEnd) {
    message(MessageKind::Warning, MessageLevel::Verbose, "%s: sample %d has an empty loop, it plays unlooped",
            file_name, index);
    modes &= ~MODE_LOOP;
  }
  s.modes = modes;

  // Fixed-note samples without loop are converted to the output rate now.
  if (s.fixedNote != 0 && !(s.modes & MODE_LOOP)) pre_resample(s);

  if (options.strip_tail == 1) {
    message(MessageKind::Info, MessageLevel::Debug, " - Stripping tail");
    s.dataLength = s.loopEnd;
  }
  s.lowVelocity = 0;
  s.highVelocity = 127;
  return true;
}

// The PatchCache: 128 buckets, newest entry first.
struct CacheEntry {
  char* name;  // own copy
  PatchOptions options;
  Instrument* instrument;
  CacheEntry* next;
};
constexpr int32_t kCacheBuckets = 128;
CacheEntry* g_cache[kCacheBuckets] = {};

int32_t bucket_of(const char* name) {
  uint8_t sum = 0;
  for (const char* p = name; *p != '\0'; ++p) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(*p));
  return sum & 0x7F;
}

Instrument* cache_find(const char* name, const PatchOptions& options) {
  for (CacheEntry* e = g_cache[bucket_of(name)]; e != nullptr; e = e->next) {
    if (std::strcmp(e->name, name) == 0 && e->options == options) return e->instrument;
  }
  return nullptr;
}

void cache_insert(const char* name, const PatchOptions& options, Instrument* instrument) {
  CacheEntry*& head = g_cache[bucket_of(name)];
  head = new CacheEntry{common::guarded_strdup(name), options, instrument, head};
}

io::OpenFilePtr open_patch(const char* name) {
  io::OpenFilePtr file = io::search_and_open(name, 1, 1);
  if (file) return file;
  const size_t base = std::strlen(name);
  for (const char* extension : kPatchExtensions) {
    const size_t total = base + std::strlen(extension);
    if (total >= kMaxNameLength) continue;
    char candidate[kMaxNameLength];
    std::memcpy(candidate, name, base);
    std::memcpy(candidate + base, extension, total - base + 1);
    file = io::search_and_open(candidate, 1, 1);
    if (file) return file;
  }
  return nullptr;
}

}  // namespace

Instrument* read_patch(io::OpenFile& file, const char* name, const PatchOptions& options) {
  uint8_t bytes[kHeaderSize] = {};
  const bool complete = read_header(file, bytes);
  const PatchHeader header = decode_patch_header(bytes);
  const bool known = std::memcmp(header.magic, kMagic110, kMagicSize) == 0 ||
                     std::memcmp(header.magic, kMagic100, kMagicSize) == 0;
  if (!complete || !known) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: not an instrument", name);
    return nullptr;
  }
  if (header.instruments > 1) {
    message(MessageKind::Error, MessageLevel::Normal, "Can't handle patches with %d instruments", header.instruments);
    return nullptr;
  }
  if (header.layers > 1) {
    message(MessageKind::Error, MessageLevel::Normal, "Can't handle instruments with %d layers", header.layers);
    return nullptr;
  }

  const int32_t count = header.samples;
  auto* instrument = new Instrument;
  instrument->kind = kInstrumentPatch;
  instrument->sampleCount = count;
  instrument->samples = new Sample[count];
  const Conversion conversion = current_conversion();
  for (int32_t i = 0; i < count; ++i) {
    if (!read_sample(file, name, options, conversion, i, instrument->samples[i])) {
      message(MessageKind::Error, MessageLevel::Normal, "Error reading sample %d", i);
      free_instrument(instrument);
      return nullptr;
    }
  }
  return instrument;
}

Instrument* load_patch_file(const char* name, int32_t pan, int32_t amp, int32_t note, int32_t strip_loop,
                            int32_t strip_envelope, int32_t strip_tail, const char* display_name) {
  if (name == nullptr) return nullptr;
  if (display_name != nullptr) {
    message(MessageKind::Info, MessageLevel::Detail, "%s: %s", display_name, name);
  } else {
    message(MessageKind::Info, MessageLevel::Detail, "Loading instrument %s", name);
  }

  const PatchOptions options{pan, amp, note, strip_loop, strip_envelope, strip_tail};
  if (Instrument* cached = cache_find(name, options)) {
    message(MessageKind::Info, MessageLevel::Debug, " * Cached");
    return cached;
  }

  io::OpenFilePtr file = open_patch(name);
  if (!file) {
    message(MessageKind::Error, MessageLevel::Normal, "Instrument `%s' can't be found.", name);
    return nullptr;
  }
  // Messages about the file name the file that was opened (with its extension).
  char file_name[sizeof io::current_file_name];
  common::copy_text(file_name, io::current_file_name, sizeof file_name);
  Instrument* instrument = read_patch(*file, file_name, options);
  io::file_close(file);
  if (instrument == nullptr) return nullptr;
  cache_insert(name, options, instrument);
  return instrument;
}

void clear_patch_cache() {
  Instrument* keep = default_instrument();
  for (CacheEntry*& head : g_cache) {
    CacheEntry* survivor = nullptr;
    for (CacheEntry* e = head; e != nullptr;) {
      CacheEntry* next = e->next;
      if (keep != nullptr && e->instrument == keep) {
        survivor = e;
        survivor->next = nullptr;
      } else {
        free_instrument(e->instrument);
        common::guarded_free(e->name);
        delete e;
      }
      e = next;
    }
    head = survivor;
  }
}

}  // namespace melvanor::instruments
