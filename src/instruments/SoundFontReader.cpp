/*
 * Parses the RIFF structure of a SoundFont from a stream into a SoundFontInfo, noting where the
 * sample points lie without loading them. read_sf_info clears the info and runs a Reader, which
 * walks the chunks and decodes fixed-size records into tables. Bags and generators wait in the
 * Reader and are joined to their headers after the walk. The version from ifil selects the sample
 * header format, so it must be read before the headers. A stream cut short after the opening form
 * still yields what was read. The generator defaults and version-1 conversion stand apart from the
 * walk, which stores amounts raw.
 */
#include "instruments/SoundFontReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "instruments/ToneBank.h"
#include "io/ByteReader.h"

namespace melvanor::instruments {

using common::message;
using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr GeneratorInfo add(uint8_t conversion = 0, int16_t value = 0) {
  return {MergeRule::Add, conversion, value};
}
constexpr GeneratorInfo replace(int16_t value = 0) { return {MergeRule::Replace, 0, value}; }
// In timecents, where 1200 is a factor of two: -12000 is 2^-10 seconds, about 1 ms.
constexpr int16_t kEnvelopeTime = -12000;

}  // namespace

// Indexed by generator number, so the order and count of entries must not change. The number given
// to add() is the conversion that convert_v1_generator switches on, 0 meaning none; the second is
// the default value. The range default 0x7F00 packs the low end 0 in the low byte and the high end
// 127 in the high byte.
const std::array<GeneratorInfo, kGenerators> generator_table = {{
    add(), add(), add(), add(),                   // 0-3 address offsets
    add(),                                        // 4 startAddrsCoarseOffset
    add(14), add(14), add(14),                    // 5-7 to pitch
    add(5, 13500),                                // 8 initialFilterFc
    add(6),                                       // 9 initialFilterQ
    add(15), add(15),                             // 10, 11 to filter cutoff
    add(),                                        // 12 endAddrsCoarseOffset
    add(16),                                      // 13 modLfoToVolume
    add(),                                        // 14 unused
    add(7), add(7),                               // 15, 16 effects sends
    add(8),                                       // 17 pan
    add(), add(), add(),                          // 18-20 unused
    add(11, kEnvelopeTime),                       // 21 delayModLFO
    add(13),                                      // 22 freqModLFO
    add(11, kEnvelopeTime),                       // 23 delayVibLFO
    add(13),                                      // 24 freqVibLFO
    add(11, kEnvelopeTime), add(11, kEnvelopeTime),  // 25, 26 delay, attack ModEnv
    add(11, kEnvelopeTime), add(11, kEnvelopeTime),  // 27, 28 hold, decay ModEnv
    add(17),                                      // 29 sustainModEnv
    add(11, kEnvelopeTime),                       // 30 releaseModEnv
    add(12), add(12),                             // 31, 32 keynum to ModEnv
    add(11, kEnvelopeTime), add(11, kEnvelopeTime),  // 33, 34 delay, attack VolEnv
    add(11, kEnvelopeTime), add(11, kEnvelopeTime),  // 35, 36 hold, decay VolEnv
    add(18),                                      // 37 sustainVolEnv
    add(11, kEnvelopeTime),                       // 38 releaseVolEnv
    add(12), add(12),                             // 39, 40 keynum to VolEnv
    {MergeRule::InstrumentIndex, 0, 0},           // 41 instrument
    add(),                                        // 42 reserved
    {MergeRule::Range, 0, 0x7F00},                // 43 keyRange
    {MergeRule::Range, 0, 0x7F00},                // 44 velRange
    add(),                                        // 45 startloopAddrsCoarseOffset
    replace(-1), replace(-1),                     // 46 keynum, 47 velocity
    add(9),                                       // 48 initialAttenuation
    add(),                                        // 49 reserved
    add(),                                        // 50 endloopAddrsCoarseOffset
    add(), add(),                                 // 51 coarseTune, 52 fineTune
    {MergeRule::SampleIndex, 0, 0},               // 53 sampleID
    replace(),                                    // 54 sampleModes
    replace(),                                    // 55 version-1 root pitch
    add(10, 100),                                 // 56 scaleTuning
    replace(),                                    // 57 exclusiveClass
    replace(-1),                                  // 58 overridingRootKey
}};

// Version 1 differs from the table in four defaults. A generator number outside the table gives 0,
// so a number taken straight from a file can be passed.
int16_t generator_default(int32_t generator, uint16_t version) {
  if (generator < 0 || generator >= kGenerators) return 0;
  if (version == 1) {
    switch (generator) {
      case kGenFreqModLfo: return -725;
      case kGenFreqVibLfo: return -15600;
      case kGenSustainModEnv: return 1000;
      case kGenSustainVolEnv: return 1000;
      default: break;
    }
  }
  return generator_table[static_cast<size_t>(generator)].default_value;
}

namespace {

// The integer overload serves the conversions computed in whole numbers, whose divisions truncate
// toward zero; the double overload below serves those with logarithms or fractions.
int16_t saturate16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Floating results truncate toward zero; out-of-range values saturate, NaN gives 0.
int16_t saturate16(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return INT16_MAX;
  if (v <= -32768.0) return INT16_MIN;
  return static_cast<int16_t>(v);
}

}  // namespace

// Turns a version-1 amount into the units of version 2. The table's conversion number picks the
// formula, and results that do not fit 16 bits are saturated. Generators outside the table, and
// those with conversion 0, keep their value.
int16_t convert_v1_generator(int32_t generator, int16_t value) {
  if (generator < 0 || generator >= kGenerators) return value;
  const int64_t v = value;
  switch (generator_table[static_cast<size_t>(generator)].v1_conversion) {
    case 0: return value;
    // The top value 127 is a special case beyond the line: 64 gives 64 * 59 + 4366 = 8142, while
    // 127 gives 14400 and not 11859.
    case 5: return v == 127 ? int16_t{14400} : saturate16(v * 59 + 4366);
    case 6: return saturate16(v * 3 / 2);
    case 7: return saturate16(v * 1000 / 256);
    // Maps 0..127 onto -500..500: 0 gives -500, 64 gives 503 - 500 = 3, 127 gives 500.
    case 8: return saturate16(v * 1000 / 127 - 500);
    // v <= 0 has no logarithm: it takes the v = 0 rule.
    case 9: return v <= 0 ? int16_t{1000} : saturate16(-2000.0 * std::log10(static_cast<double>(v) / 127.0));
    case 10: return v != 0 ? int16_t{50} : int16_t{100};
    // Milliseconds to timecents: 1000 gives 0 and 500 gives -1200. Zero and negative times count
    // as 1 ms, which keeps the logarithm finite and gives -11958.
    case 11: return saturate16(1200.0 * std::log2(static_cast<double>(v <= 0 ? 1 : v) / 1000.0));
    // The fraction is cut off: 10 gives 55.5, stored as 55.
    case 12: return saturate16(static_cast<double>(v) * 5.55);
    case 13:
      // Without a logarithm to take, the two LFO frequencies fall back to their version-1
      // defaults, the same numbers that generator_default returns.
      if (v <= 0) return generator == kGenFreqModLfo ? int16_t{-725} : int16_t{-15600};
      return saturate16(1200.0 * std::log2(static_cast<double>(v)) - 7925.0);
    // Adding 1 before halving rounds a positive odd value up: 1 gives 18, then 19 / 2 = 9, and 64
    // gives 1201 / 2 = 600.
    case 14: return saturate16(((v * 1200 / 64) + 1) / 2);
    // The same amount reaches twice as far for the other generators of this conversion: 64 gives
    // 3600 for the modulation LFO and 7200 otherwise.
    case 15: return saturate16(generator == kGenModLfoToFilterFc ? v * 3600 / 64 : v * 7200 / 64);
    case 16: return saturate16(v * 120 / 64);
    // Falls in a line from 1000 at 0 through 500 at 48 to 0 at 96, and stays 0 above.
    case 17: return v >= 96 ? int16_t{0} : saturate16((96 - v) * 1000 / 96);
    // 0 gives 1000 and 95 gives 5 / 2 = 2; from 96 on the formula would turn negative, so the
    // result is held at 0.
    case 18: return v >= 96 ? int16_t{0} : saturate16((2000 - 21 * v) / 2);
    default:
      std::fprintf(stderr, "illegal gen item type %d\n", generator_table[static_cast<size_t>(generator)].v1_conversion);
      return value;
  }
}

namespace {

// Sizes in bytes as stored in the file, which need not match the size of the structs. A sample
// record, for instance, is a 20-byte name, five 32-bit fields, two single bytes and two 16-bit
// fields: 20 + 20 + 2 + 4 = 46.
constexpr int64_t kPresetRecord = 38;
constexpr int64_t kInstrumentRecord = 22;
constexpr int64_t kBagRecord = 4;
constexpr int64_t kGeneratorRecord = 4;
constexpr int64_t kSampleRecord = 46;
constexpr int64_t kSampleRecordV1 = 16;
constexpr int64_t kNameRecord = 20;
constexpr int64_t kMaxInfoName = 256;

char printable(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20; the cast
  // lets them pass unchanged.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F ? '.' : c;
}

// Control characters from the file never reach the terminal raw.
void make_printable(char* text) {
  for (; *text; ++text) *text = printable(*text);
}

// A 20-byte name: at most 19 characters, trailing blanks removed.
void read_name(io::ByteReader& r, char (&name)[20]) {
  // Takes the full 20 bytes, so the reader stands at the field after the name even when the name
  // is shorter.
  r.bytes(name);
  name[19] = '\0';
  make_printable(name);
  for (size_t n = std::strlen(name); n > 0 && name[n - 1] == ' '; --n) name[n - 1] = '\0';
}

struct ChunkId {
  char c[4];
  // Compares exactly four bytes, as chunk ids carry no terminator; `id` must have at least four
  // characters.
  bool is(const char* id) const { return std::memcmp(c, id, 4) == 0; }
};

// The raw bag and generator tables of one level, preset or instrument. The flags record that the
// chunk was met, even if its table turned out empty.
struct BagTables {
  bool haveBags = false;
  bool haveGenerators = false;
  std::vector<uint16_t> bags;
  std::vector<GeneratorRecord> generators;
};

// ReadFailure means that a read came up short or a skip failed. It ends the walk but not the load:
// run() still builds layers from the tables read so far.
enum class Walk { Ok, ReadFailure };

class Reader {
 public:
  Reader(SoundFontInfo& info, io::OpenFile& file, const char* name) : info_(info), file_(file), name_(name) {
    // There may be no interface yet; verbosity 1 then leaves the extra INFO texts unread.
    const common::InterfaceMode* ui = common::current_interface_or_null();
    verbosity_ = ui ? ui->verbosity : 1;
  }

  int32_t run();

 private:
  bool read(void* destination, int64_t n) {
    const int64_t got = read_some(destination, n);
    return got == n;
  }
  // Returns the bytes actually read, with an error counted as 0, and advances position_ by the
  // same amount. Reads and skips go through here or update position_ themselves, because the
  // sample data's offset is taken from it.
  int64_t read_some(void* destination, int64_t n) {
    if (n <= 0) return 0;
    const int64_t got = io::file_read(destination, 1, n, file_);
    if (got > 0) position_ += got;
    return got < 0 ? 0 : got;
  }
  // Skips forward; false when the stream ended before the bytes were skipped.
  bool skip(int64_t n) {
    if (n <= 0) return true;
    if (io::url_can_seek(*file_.stream)) {
      if (io::seek_url(*file_.stream, n, SEEK_CUR) < 0) return false;
      position_ += n;
      return true;
    }
    // A stream that cannot seek is read through.
    char scratch[4096];
    while (n > 0) {
      // At most one buffer at a time: 10000 bytes go as 4096, 4096 and 1808.
      const int64_t got = read_some(scratch, std::min<int64_t>(n, sizeof scratch));
      if (got <= 0) return false;
      n -= got;
    }
    return true;
  }
  bool read_header(ChunkId& id, uint32_t& size) {
    uint8_t b[8];
    if (!read(b, 8)) return false;
    io::ByteReader r(b, sizeof b);
    r.bytes(id.c);
    size = r.u32le();
    return true;
  }
  // Reads up to kMaxSfRecords whole records of a chunk's `size` bytes, in steps, so
  // that a size the file cannot back never decides an allocation; the rest of the
  // chunk is skipped. False on a short read.
  bool read_records(int64_t size, int64_t record_size, std::vector<uint8_t>& raw) {
    // Division drops a trailing partial record: 100 bytes of 38-byte records give 2 records, so 76
    // bytes are read and 24 skipped.
    int64_t count = size / record_size;
    if (count > kMaxSfRecords) count = kMaxSfRecords;
    const int64_t wanted = count * record_size;
    raw.clear();
    constexpr int64_t kStep = 65536;
    while (static_cast<int64_t>(raw.size()) < wanted) {
      const int64_t n = std::min(kStep, wanted - static_cast<int64_t>(raw.size()));
      const size_t old = raw.size();
      raw.resize(old + static_cast<size_t>(n));
      const int64_t got = read_some(raw.data() + old, n);
      if (got < n) {
        raw.resize(old + static_cast<size_t>(got));
        // After a short read, an incomplete last record is cut away, so that callers can divide
        // raw.size() by the record size without a remainder.
        raw.resize(raw.size() - raw.size() % static_cast<size_t>(record_size));
        return false;
      }
    }
    // Leaves the stream at the end of the chunk, where the next header is expected.
    return skip(size - wanted);
  }
  // Reads a table of fixed-size records into `table` (one element per whole record
  // the file holds) and decodes each with decode(reader over the record, element,
  // index).
  template <typename T, typename Decode>
  Walk read_table(int64_t size, int64_t record_size, std::vector<T>& table, Decode decode) {
    std::vector<uint8_t> raw;
    // A failure is reported only after decoding, so the whole records that did arrive are kept.
    // The assignment below also means that a repeated chunk replaces the earlier table.
    const bool ok = read_records(size, record_size, raw);
    table.assign(raw.size() / static_cast<size_t>(record_size), T{});
    for (size_t i = 0; i < table.size(); ++i) {
      // Each record gets its own reader, so a decoder may leave trailing fields unread, as the
      // preset decoder does with the last 12 of 38 bytes, without shifting the next record.
      io::ByteReader record(raw.data() + i * record_size, static_cast<size_t>(record_size));
      decode(record, table[i], i);
    }
    return ok ? Walk::Ok : Walk::ReadFailure;
  }


  Walk read_list(uint32_t size);
  Walk read_subchunks(const ChunkId& type, int64_t remaining);
  Walk handle_info(const ChunkId& id, int64_t size);
  Walk handle_sdta(const ChunkId& id, int64_t size);
  Walk handle_pdta(const ChunkId& id, int64_t size);
  Walk read_sample_names(int64_t size);
  Walk read_sample_headers(int64_t size);
  void build_layers();
  template <typename Header>
  void build_level(std::vector<Header>& headers, const BagTables& tables);

  SoundFontInfo& info_;
  io::OpenFile& file_;
  const char* name_;
  int32_t verbosity_ = 1;
  // Bytes consumed since the Reader was made. It equals the file offset only if the stream stood
  // at its beginning then.
  int64_t position_ = 0;
  BagTables preset_tables_;
  BagTables instrument_tables_;
  bool have_sample_headers_ = false;
};

// Returns -1 when the RIFF or sfbk identification is absent, and 0 otherwise, even if the stream
// ends in the middle of a chunk. Callers must therefore expect empty tables on success.
int32_t Reader::run() {
  ChunkId id;
  uint32_t size = 0;
  if (!read_header(id, size) || !id.is("RIFF")) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: *** not a RIFF file", name_);
    return -1;
  }
  ChunkId form;
  if (!read(form.c, 4) || !form.is("sfbk")) {
    message(MessageKind::Error, MessageLevel::Normal, "%s: *** not a SoundFont file", name_);
    return -1;
  }
  // Every step reads at least a header, so the walk ends at the end of the stream.
  while (read_header(id, size)) {
    if (id.is("LIST")) {
      if (read_list(size) == Walk::ReadFailure) break;
      continue;
    }
    const char shown[4] = {printable(id.c[0]), printable(id.c[1]), printable(id.c[2]), printable(id.c[3])};
    message(MessageKind::Warning, MessageLevel::Normal, "%s: *** illegal id in level 0: %4.4s %4u", name_, shown,
            size);
    if (!skip(size)) break;
  }
  // Waits for the end of the walk because headers, bags and generators lie in separate chunks, and
  // joining them needs complete tables.
  build_layers();
  // Version-1 loop points are shifted once all headers are in: a loop of 100 to 200 becomes 101 to
  // 202.
  if (info_.version == 1) {
    for (SampleHeader& h : info_.samples) {
      h.loopStart += 1;
      h.loopEnd += 2;
    }
  }
  return 0;
}

Walk Reader::read_list(uint32_t size) {
  // Too short to hold the four-byte list type, so there is nothing to interpret.
  if (size < 4) return skip(size) ? Walk::Ok : Walk::ReadFailure;
  ChunkId type;
  if (!read(type.c, 4)) return Walk::ReadFailure;
  message(MessageKind::Info, MessageLevel::Debug, "%c%c%c%c:", printable(type.c[0]), printable(type.c[1]),
          printable(type.c[2]), printable(type.c[3]));
  // The list's size counts the type just read, so it is taken off before the sub-chunks are
  // measured.
  const int64_t content = static_cast<int64_t>(size) - 4;
  if (type.is("INFO") || type.is("sdta") || type.is("pdta")) return read_subchunks(type, content);
  const char shown[4] = {printable(type.c[0]), printable(type.c[1]), printable(type.c[2]), printable(type.c[3])};
  message(MessageKind::Warning, MessageLevel::Normal, "%s: *** illegal id in level 1: %4.4s", name_, shown);
  return skip(content) ? Walk::Ok : Walk::ReadFailure;
}

// Walks the chunks of one list and keeps `remaining` as the bytes left in it. Each handler must
// consume exactly the `size` it is given, or fail, for the next header to be found.
Walk Reader::read_subchunks(const ChunkId& type, int64_t remaining) {
  for (;;) {
    // Fewer bytes than a header are left: they belong to the list, not to a chunk.
    if (remaining < 8) return skip(remaining) ? Walk::Ok : Walk::ReadFailure;
    ChunkId id;
    uint32_t stated = 0;
    if (!read_header(id, stated)) return Walk::ReadFailure;
    message(MessageKind::Info, MessageLevel::Debug, " %c%c%c%c:", printable(id.c[0]), printable(id.c[1]),
            printable(id.c[2]), printable(id.c[3]));
    // Widened to 64 bits so that a stated size near 4 GB compares properly with the signed
    // remainder.
    int64_t size = stated;
    // A chunk that reaches the list's end (or would overrun it) is its last; it is
    // read only up to the list's end.
    const bool last = size >= remaining - 8;
    if (last) size = remaining - 8;
    Walk result = Walk::Ok;
    if (type.is("INFO")) {
      result = handle_info(id, size);
    } else if (type.is("sdta")) {
      result = handle_sdta(id, size);
    } else {
      result = handle_pdta(id, size);
    }
    if (result == Walk::ReadFailure || last) return result;
    // The size is below remaining - 8 here, so the rest stays positive: 100 left and a chunk of 20
    // leave 72.
    remaining -= size + 8;
  }
}

Walk Reader::handle_info(const ChunkId& id, int64_t size) {
  if (id.is("ifil")) {
    // A shorter chunk leaves the version at its earlier value. Since sample headers and sample
    // names are decoded by this version, a later ifil does not change what was already read.
    if (size >= 4) {
      uint8_t b[4];
      if (!read(b, 4)) return Walk::ReadFailure;
      io::ByteReader r(b, sizeof b);
      info_.version = r.u16le();
      info_.minor = r.u16le();
      message(MessageKind::Info, MessageLevel::Debug, "  version %d, minor %d", info_.version, info_.minor);
      size -= 4;
    }
    return skip(size) ? Walk::Ok : Walk::ReadFailure;
  }
  if (id.is("INAM")) {
    // The name is read up to 256 bytes; a longer chunk is skipped past.
    const int64_t n = std::min(size, kMaxInfoName);
    // One byte more than the longest read, for the terminator.
    char text[kMaxInfoName + 1];
    if (!read(text, n)) return Walk::ReadFailure;
    text[n] = '\0';
    make_printable(text);
    info_.name = text;
    info_.hasName = true;
    message(MessageKind::Info, MessageLevel::Debug, "  name %s", text);
    return skip(size - n) ? Walk::Ok : Walk::ReadFailure;
  }
  // The other INFO texts serve display alone, so at low verbosity they are skipped unread.
  if (verbosity_ <= 2) return skip(size) ? Walk::Ok : Walk::ReadFailure;
  char text[100];
  // Fits the 100-byte buffer: up to 98 characters are taken whole, while a longer text gives 96
  // characters, three dots and the terminator, exactly 100.
  const int64_t n = size < 99 ? size : 96;
  if (!read(text, n)) return Walk::ReadFailure;
  text[n] = '\0';
  make_printable(text);
  if (size >= 99) std::strcat(text, "...");
  message(MessageKind::Info, MessageLevel::Debug, "  %s", text);
  return skip(size - n) ? Walk::Ok : Walk::ReadFailure;
}

Walk Reader::handle_sdta(const ChunkId& id, int64_t size) {
  if (id.is("snam")) return read_sample_names(size);
  if (id.is("smpl")) {
    // position_ now stands just after the chunk header, at the first byte of the sample data. It
    // must be saved before the skip moves it; the points themselves are not read.
    info_.samplePosition = position_;
    info_.sampleSize = size;
  }
  return skip(size) ? Walk::Ok : Walk::ReadFailure;
}

// Fills the header, bag and generator tables by chunk id. Preset and instrument chunks share their
// record layouts and differ only in which BagTables they fill.
Walk Reader::handle_pdta(const ChunkId& id, int64_t size) {
  if (id.is("phdr")) {
    return read_table(size, kPresetRecord, info_.presets, [](io::ByteReader& r, PresetHeader& h, size_t i) {
      read_name(r, h.name);
      h.preset = r.u16le();
      h.bank = r.u16le();
      h.bagIndex = r.u16le();
      // The program base is added for display only; the stored preset number stays as in the file.
      message(MessageKind::Info, MessageLevel::Debug, "  Preset %d (%s) index=%d bank=%d preset=%d",
              static_cast<int32_t>(i), h.name, h.bagIndex, h.bank, h.preset + progbase());
    });
  }
  if (id.is("inst")) {
    return read_table(size, kInstrumentRecord, info_.instruments, [](io::ByteReader& r, InstrumentHeader& h, size_t i) {
      read_name(r, h.name);
      h.bagIndex = r.u16le();
      message(MessageKind::Info, MessageLevel::Debug, "  InstHdr %d (%s) bagNdx=%d", static_cast<int32_t>(i), h.name,
              h.bagIndex);
    });
  }
  if (id.is("pbag") || id.is("ibag")) {
    BagTables& t = id.is("pbag") ? preset_tables_ : instrument_tables_;
    t.haveBags = true;
    return read_table(size, kBagRecord, t.bags, [](io::ByteReader& r, uint16_t& bag, size_t) { bag = r.u16le(); });
  }
  if (id.is("pgen") || id.is("igen")) {
    BagTables& t = id.is("pgen") ? preset_tables_ : instrument_tables_;
    t.haveGenerators = true;
    return read_table(size, kGeneratorRecord, t.generators, [](io::ByteReader& r, GeneratorRecord& g, size_t) {
      g.oper = r.u16le();
      // Stored signed and unconverted; its meaning depends on `oper`.
      g.amount = r.i16le();
    });
  }
  if (id.is("shdr")) return read_sample_headers(size);
  // "pmod", "imod" and unknown chunks: modulators are not supported.
  return skip(size) ? Walk::Ok : Walk::ReadFailure;
}

// Reads the separate name chunk of versions below 2. It may come before or after the sample
// headers, so whichever comes first sizes the sample table, and have_sample_headers_ tells the
// other that the table exists.
Walk Reader::read_sample_names(int64_t size) {
  if (info_.version > 1) {
    message(MessageKind::Warning, MessageLevel::Normal, "%s: *** version 2 has obsolete format??", name_);
    return skip(size) ? Walk::Ok : Walk::ReadFailure;
  }
  const int64_t count = std::min(size / kNameRecord, kMaxSfRecords);
  // Names are matched to headers by position, so with a different count they could land on the
  // wrong samples; all of them are then dropped.
  if (have_sample_headers_ && count != static_cast<int64_t>(info_.samples.size())) {
    message(MessageKind::Warning, MessageLevel::Normal, "%s: *** different # of samples ?? (%d : %d)\n", name_,
            static_cast<int32_t>(info_.samples.size()), static_cast<int32_t>(count));
    return skip(size) ? Walk::Ok : Walk::ReadFailure;
  }
  std::vector<uint8_t> raw;
  const bool ok = read_records(size, kNameRecord, raw);
  // The names came first: make blank entries for them, which read_sample_headers later completes.
  if (!have_sample_headers_) {
    info_.samples.assign(static_cast<size_t>(count), SampleHeader{});
    have_sample_headers_ = true;
  }
  // A short read can deliver fewer names than there are entries; the remaining names stay blank.
  const size_t names = std::min(raw.size() / kNameRecord, info_.samples.size());
  io::ByteReader r(raw);
  for (size_t i = 0; i < names; ++i) read_name(r, info_.samples[i].name);
  return ok ? Walk::Ok : Walk::ReadFailure;
}

// Version 2 headers are complete records that replace the table. Older ones hold addresses alone,
// so they are laid over the entries that may already carry names, and the other fields get fixed
// values.
Walk Reader::read_sample_headers(int64_t size) {
  if (info_.version > 1) {
    have_sample_headers_ = true;
    return read_table(size, kSampleRecord, info_.samples, [](io::ByteReader& r, SampleHeader& h, size_t) {
      read_name(r, h.name);
      h.start = r.u32le();
      h.end = r.u32le();
      h.loopStart = r.u32le();
      h.loopEnd = r.u32le();
      h.sampleRate = r.u32le();
      h.originalKey = r.u8();
      h.pitchCorrection = r.i8();
      h.sampleLink = r.u16le();
      h.sampleType = r.u16le();
    });
  }
  // Version 0 and 1: four addresses per header; the names came with "snam", when
  // there was one. The header count wins over the name count.
  std::vector<uint8_t> raw;
  const bool ok = read_records(size, kSampleRecordV1, raw);
  const size_t count = raw.size() / kSampleRecordV1;
  if (!have_sample_headers_) info_.samples.clear();
  // Resizing keeps the names already read. With 10 names and 12 headers the last two samples have
  // blank names; with 8 headers the last two names are dropped.
  info_.samples.resize(count);
  have_sample_headers_ = true;
  bool rom = true;
  io::ByteReader r(raw);
  for (size_t i = 0; i < count; ++i) {
    SampleHeader& h = info_.samples[i];
    h.start = r.u32le();
    h.end = r.u32le();
    h.loopStart = r.u32le();
    h.loopEnd = r.u32le();
    h.sampleRate = 44100;
    h.originalKey = 60;
    h.pitchCorrection = 0;
    h.sampleLink = 0;
    // The headers before the first one that starts at 0 describe ROM samples.
    if (h.start == 0) rom = false;
    // With starts of 5000, 300, 0 and 800 the first two samples are marked ROM and the last two
    // are not. 32769 is 0x8001, the ROM bit together with the mono type 1.
    h.sampleType = rom ? 32769 : 1;
  }
  return ok ? Walk::Ok : Walk::ReadFailure;
}

// Needs the bag and generator chunks of both levels. If one was not met, the headers stay without
// layers and the load still succeeds.
void Reader::build_layers() {
  if (!preset_tables_.haveBags || !preset_tables_.haveGenerators || !instrument_tables_.haveBags ||
      !instrument_tables_.haveGenerators) {
    message(MessageKind::Warning, MessageLevel::Normal, "%s: *** illegal bags / gens", name_);
    return;
  }
  build_level(info_.presets, preset_tables_);
  build_level(info_.instruments, instrument_tables_);
}

// Every header but the terminal one gets the layers from its bag index up to the next
// header's. A valid file gives each bag to one header and each generator to one bag;
// bags or generators beyond the tables give no generators, and a file whose headers
// overlap is held to the tables' sizes in total, so that no file can make the copies
// grow beyond its own size.
template <typename Header>
void Reader::build_level(std::vector<Header>& headers, const BagTables& tables) {
  // The last header is a terminal one that only marks where the bags of the one before it end, so
  // fewer than two headers describe nothing.
  if (headers.size() < 2) return;
  const int64_t bag_count = static_cast<int64_t>(tables.bags.size());
  const int64_t gen_count = static_cast<int64_t>(tables.generators.size());
  int64_t layer_budget = bag_count;
  int64_t generator_budget = gen_count;
  for (size_t i = 0; i + 1 < headers.size(); ++i) {
    Header& h = headers[i];
    const int64_t own = h.bagIndex;
    const int64_t next = headers[i + 1].bagIndex;
    const int64_t count = next - own;
    // Bag indexes must not fall from one header to the next. A header that breaks this is left
    // without layers and the following ones are still tried.
    if (count < 0) {
      message(MessageKind::Warning, MessageLevel::Normal, "%s: illegal layer numbers %d", name_,
              static_cast<int32_t>(count));
      continue;
    }
    // Layer b needs bags b and b + 1.
    int64_t layers = std::min(next, bag_count - 1) - own;
    layers = std::min(layers, layer_budget);
    if (layers <= 0) continue;
    layer_budget -= layers;
    h.layers.resize(static_cast<size_t>(layers));
    for (int64_t b = own; b < own + layers; ++b) {
      // A bag holds the index of its first generator, and the next bag's value is the end: 10 and
      // 14 give generators 10 to 13.
      const int64_t first = tables.bags[static_cast<size_t>(b)];
      const int64_t n = static_cast<int64_t>(tables.bags[static_cast<size_t>(b + 1)]) - first;
      if (n < 0) {
        message(MessageKind::Warning, MessageLevel::Normal, "%s: illegal list numbers %d", name_,
                static_cast<int32_t>(n));
        // The layers were already sized, so this one and the header's later ones remain present
        // but without generators.
        break;
      }
      // Skipping keeps the empty layer in place, so layer positions still match the bags. The
      // range check must precede the copy below, which would otherwise read past the table.
      if (n == 0 || first + n > gen_count || n > generator_budget) continue;
      generator_budget -= n;
      auto& gens = h.layers[static_cast<size_t>(b - own)].generators;
      // A copy, because the tables belong to the Reader and go away with it while the info lives
      // on.
      gens.assign(tables.generators.begin() + first, tables.generators.begin() + first + n);
    }
  }
}

}  // namespace

// Old content is dropped first, so an info can be reused. After a failure it is empty again, with
// no half-read version or name left; a null file name only blanks the name in messages.
int32_t read_sf_info(SoundFontInfo& info, io::OpenFile& file, const char* file_name) {
  free_sf_info(info);
  Reader reader(info, file, file_name ? file_name : "");
  const int32_t result = reader.run();
  if (result != 0) free_sf_info(info);
  return result;
}

// Assigning a fresh object releases the tables and resets each field to its default, so calling it
// twice does no harm.
void free_sf_info(SoundFontInfo& info) { info = SoundFontInfo{}; }

}  // namespace melvanor::instruments
