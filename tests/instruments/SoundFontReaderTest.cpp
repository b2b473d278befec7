// The SoundFont structure reader: rejection, the INFO texts, names, version-1 rules,
// layer building and the hostile sizes and counts a crafted file can state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/SoundFontWriter.h"
#include "instruments/SoundFontReader.h"
#include "io/OpenFile.h"
#include "io/Url.h"
#include "support/CapturingInterface.h"

namespace melvanor::testing {
namespace {

using namespace instruments;

// Builds SoundFont images in memory, runs them through read_sf_info and checks the status, the
// parsed tables and the messages. A SoundFontSpec describes the font, build_soundfont turns it
// into bytes, some tests then alter those bytes, and read_bytes parses them into a ReadResult.
// Tests that look at messages create their ScopedCapture before the read, because it has to be in
// place when the reader reports something. The file name given in read_bytes is the prefix of the
// expected texts, so the two must change together. The last test needs no font and calls
// convert_v1_generator directly.
struct ReadResult {
  int32_t status;
  SoundFontInfo info;
};

// The memory stream is opened over the caller's vector, which outlives the local OpenFile. The
// info is returned by value after the stream is gone, so the tests look only at what the reader
// stored in it.
ReadResult read_bytes(const std::vector<uint8_t>& bytes) {
  io::OpenFile file{io::open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false)};
  ReadResult r;
  r.status = read_sf_info(r.info, file, "test.sf2");
  return r;
}

// One preset, one instrument, one looping sample: the smallest complete file.
SoundFontSpec small_font() {
  SoundFontSpec font;
  // The loop 50..150 lies inside the 200 points. Other tests rely on these exact numbers for
  // start, end and loop.
  font.samples = {{.name = "tone", .points = sine_points(200, 50), .loop_start = 50, .loop_end = 150}};
  // The SoundFont format wants the sample id as the last generator of an instrument zone. Its
  // value 0 is the index of "tone", just as the preset's 0 below is the index of "inst".
  font.instruments = {{.name = "inst", .zones = {{{kGenSampleModes, 1}, {kGenSampleId, 0}}}}};
  font.presets = {{.name = "Tone", .zones = {{{kGenInstrument, 0}}}}};
  return font;
}

// A rejected file must give status -1 and exactly one error message, with the text telling which
// of the two checks failed.
TEST(SoundFontReader, RejectsFilesThatAreNotSoundFonts) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> wave = riff_chunk("RIFF", {'W', 'A', 'V', 'E', 0, 0, 0, 0});
  // Otherwise a complete font: only the fourth byte of the RIFF id is changed, so nothing else can
  // cause the rejection.
  std::vector<uint8_t> not_riff = build_soundfont(small_font());
  not_riff[3] = 'X';
  // The last case has three bytes, too few for a four-character id, and must be reported like a
  // wrong id.
  const Case cases[] = {
      {not_riff, "test.sf2: *** not a RIFF file"},
      {wave, "test.sf2: *** not a SoundFont file"},
      {{'R', 'I', 'F'}, "test.sf2: *** not a RIFF file"},
  };
  for (const Case& c : cases) {
    ScopedCapture ui;
    ReadResult r = read_bytes(c.bytes);
    EXPECT_EQ(r.status, -1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, common::MessageKind::Error);
    EXPECT_EQ(ui->messages[0].text, c.message);
  }
}

TEST(SoundFontReader, ReadsTablesNamesAndVersion) {
  SoundFontSpec font = small_font();
  font.minor = 4;
  font.presets[0].name = "Piano               ";  // blank-padded to 20
  font.presets[0].bank = 3;
  font.presets[0].preset = 17;
  font.instruments[0].name = "ABCDEFGHIJKLMNOPQRST";  // 20 characters, no NUL
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.info.version, 2);
  EXPECT_EQ(r.info.minor, 4);
  EXPECT_TRUE(r.info.hasName);
  EXPECT_EQ(r.info.name, "Test bank");
  ASSERT_EQ(r.info.presets.size(), 2u);  // with the terminal record
  EXPECT_STREQ(r.info.presets[0].name, "Piano");
  EXPECT_EQ(r.info.presets[0].bank, 3);
  EXPECT_EQ(r.info.presets[0].preset, 17);
  ASSERT_EQ(r.info.instruments.size(), 2u);
  // The field has room for 19 characters and the terminating NUL, so the twentieth letter, T, is
  // dropped.
  EXPECT_STREQ(r.info.instruments[0].name, "ABCDEFGHIJKLMNOPQRS");
  ASSERT_EQ(r.info.presets[0].layers.size(), 1u);
  ASSERT_EQ(r.info.presets[0].layers[0].generators.size(), 1u);
  EXPECT_EQ(r.info.presets[0].layers[0].generators[0].oper, kGenInstrument);
  ASSERT_EQ(r.info.instruments[0].layers.size(), 1u);
  // Both generators of the zone are kept, the sample id included.
  EXPECT_EQ(r.info.instruments[0].layers[0].generators.size(), 2u);
  ASSERT_EQ(r.info.samples.size(), 2u);
  const SampleHeader& h = r.info.samples[0];
  EXPECT_STREQ(h.name, "tone");
  EXPECT_EQ(h.start, 0);
  // The end is one past the last point: 200 points starting at 0 occupy indexes 0 to 199.
  EXPECT_EQ(h.end, 200);
  EXPECT_EQ(h.loopStart, 50);
  EXPECT_EQ(h.loopEnd, 150);
  EXPECT_EQ(h.sampleRate, 44100u);
  EXPECT_EQ(h.sampleType, 1);
  // The size is in bytes: 200 points plus 46 points of padding, two bytes each, make 492.
  EXPECT_EQ(r.info.sampleSize, 2 * (200 + 46));
  EXPECT_GT(r.info.samplePosition, 0);
}

TEST(SoundFontReader, InfoTextsShownAtVerbosityThree) {
  SoundFontSpec font = small_font();
  font.info_chunks = {{.id = "ICMT", .data = std::vector<uint8_t>(99, 'a')},
                      {.id = "ICOP", .data = std::vector<uint8_t>(98, 'b')}};
  {
    ScopedCapture ui;
    ui->verbosity = 3;
    ASSERT_EQ(read_bytes(build_soundfont(font)).status, 0);
    // The limit lies between 98 and 99 characters: 99 are cut to 96 plus three dots, while the 98
    // of ICOP are shown whole.
    EXPECT_TRUE(ui->saw("  " + std::string(96, 'a') + "..."));
    EXPECT_FALSE(ui->saw(std::string(97, 'a')));
    EXPECT_TRUE(ui->saw("  " + std::string(98, 'b')));
    EXPECT_TRUE(ui->saw("  name Test bank"));
  }
  {
    ScopedCapture ui;
    ui->verbosity = 2;
    ASSERT_EQ(read_bytes(build_soundfont(font)).status, 0);
    EXPECT_TRUE(ui->messages.empty());
  }
}

TEST(SoundFontReader, VersionOneRomAndLoopRules) {
  SoundFontSpec font;
  font.version = 1;
  font.samples.resize(4);
  // The order matters. The expected types below switch from ROM to ordinary at the first record
  // that starts at 0, so 3000 counts as ordinary although 100 and 5000 before it do not.
  const uint32_t starts[] = {100, 5000, 0, 3000};
  for (int i = 0; i < 4; ++i) {
    font.samples[i].name = "s" + std::to_string(i);
    // The four addresses are start, end, loop start and loop end, as the checks below read them
    // back.
    font.samples[i].addresses = std::array<uint32_t, 4>{starts[i], starts[i] + 50, starts[i] + 10, starts[i] + 40};
  }
  font.padding_points = 6000;  // so that every address lies inside the data
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.info.samples.size(), 5u);
  // 32769 is 0x8001, the format's ROM bit 0x8000 together with 1 for a mono sample.
  const uint16_t types[] = {32769, 32769, 1, 1};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const SampleHeader& h = r.info.samples[static_cast<size_t>(i)];
    EXPECT_EQ(h.sampleType, types[i]);
    EXPECT_EQ(h.start, starts[i]);
    // Version-1 loop points are shifted by one and by two: for the first sample 110 becomes 111
    // and 140 becomes 142.
    EXPECT_EQ(h.loopStart, starts[i] + 10 + 1);
    EXPECT_EQ(h.loopEnd, starts[i] + 40 + 2);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.originalKey, 60);
    EXPECT_EQ(std::string(h.name), "s" + std::to_string(i)) << "names come from snam";
  }
}

TEST(SoundFontReader, VersionOneHeadersOutnumberingNamesEnlargeTheTable) {
  SoundFontSpec font = small_font();
  font.version = 1;
  font.replace = {{.id = "snam", .data = {}}};  // no names at all
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  // The sample and the terminal record must both survive although the name table is empty. A table
  // sized by the names alone would have no room for them.
  ASSERT_EQ(r.info.samples.size(), 2u);
  EXPECT_STREQ(r.info.samples[0].name, "");
  EXPECT_EQ(r.info.samples[0].end, 200);
}

TEST(SoundFontReader, ObsoleteSampleNamesInVersionTwo) {
  SoundFontSpec font = small_font();
  // A name chunk in a version-2 file earns a warning but does not stop the read, and it must not
  // add entries to the two sample records.
  font.write_snam = true;
  ScopedCapture ui;
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(ui->saw("test.sf2: *** version 2 has obsolete format??"));
  ASSERT_EQ(r.info.samples.size(), 2u);
  EXPECT_EQ(r.info.presets[0].layers.size(), 1u);
}

TEST(SoundFontReader, TerminalPresetNeverHasLayers) {
  SoundFontSpec font = small_font();
  // Two more bags (and generators) after the terminal preset's bag index.
  font.replace = {{.id = "pbag", .data = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
                  {.id = "pgen", .data = {41, 0, 0, 0, 41, 0, 0, 0, 41, 0, 0, 0, 0, 0, 0, 0}}};
  // A header's layers run from its own bag index up to that of the next header. The terminal
  // record has no next header, so the spare bags must not be given to it.
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.info.presets.size(), 2u);
  EXPECT_EQ(r.info.presets[0].layers.size(), 1u);
  EXPECT_TRUE(r.info.presets[1].layers.empty());
}

TEST(SoundFontReader, LayerNumberWarnings) {
  SoundFontSpec font = small_font();
  font.presets.push_back(font.presets[0]);
  font.presets[0].bag_index = 1;  // the next header's index is smaller
  font.presets[1].bag_index = 0;
  {
    ScopedCapture ui;
    ReadResult r = read_bytes(build_soundfont(font));
    ASSERT_EQ(r.status, 0);
    // The layer count is the next header's index minus its own, here 0 - 1 = -1.
    EXPECT_TRUE(ui->saw("test.sf2: illegal layer numbers -1"));
    EXPECT_TRUE(r.info.presets[0].layers.empty());
    // The second preset is unharmed by the first one's bad index: it runs from bag 0 to the
    // terminal record's bag 2.
    EXPECT_EQ(r.info.presets[1].layers.size(), 2u);
  }
  // Generator indexes that go backwards end the header's layers.
  font = small_font();
  font.presets[0].zones = {{{kGenInstrument, 0}}, {{kGenInstrument, 0}}};
  font.replace = {{.id = "pbag", .data = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}};
  {
    ScopedCapture ui;
    ReadResult r = read_bytes(build_soundfont(font));
    ASSERT_EQ(r.status, 0);
    // Generators are counted the same way, next index minus own, so a fall from 1 to 0 gives -1.
    // The layer stays in the list, but empty.
    EXPECT_TRUE(ui->saw("test.sf2: illegal list numbers -1"));
    ASSERT_EQ(r.info.presets[0].layers.size(), 2u);
    EXPECT_EQ(r.info.presets[0].layers[0].generators.size(), 1u);
    EXPECT_TRUE(r.info.presets[0].layers[1].generators.empty());
  }
}

// Losing one of the four tables disables the layers of presets and instruments alike, yet the read
// still succeeds.
TEST(SoundFontReader, MissingBagsOrGeneratorsBuildNoLayers) {
  for (const char* omitted : {"pbag", "pgen", "ibag", "igen"}) {
    SCOPED_TRACE(omitted);
    SoundFontSpec font = small_font();
    font.omit = {omitted};
    ScopedCapture ui;
    ReadResult r = read_bytes(build_soundfont(font));
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(ui->saw("test.sf2: *** illegal bags / gens"));
    EXPECT_TRUE(r.info.presets[0].layers.empty());
    EXPECT_TRUE(r.info.instruments[0].layers.empty());
  }
}

TEST(SoundFontReader, UnknownIdentifiersAreSkippedWithWarnings) {
  SoundFontSpec font = small_font();
  font.top_extra = {{.id = "junk", .data = {1, 2, 3, 4}}};
  font.pdta_extra = {{.id = "zzzz", .data = {9, 9}}};
  std::vector<uint8_t> bytes = build_soundfont(font);
  // A list of an unknown type before the real ones.
  std::vector<uint8_t> odd = riff_list("odd ", {riff_chunk("abcd", {1, 2})});
  // Offset 12 is just behind the RIFF id, the size and the form type, four bytes each. The size in
  // the RIFF header is left as it was.
  bytes.insert(bytes.begin() + 12, odd.begin(), odd.end());
  ScopedCapture ui;
  ReadResult r = read_bytes(bytes);
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(ui->saw("test.sf2: *** illegal id in level 0: junk    4"));
  EXPECT_TRUE(ui->saw("test.sf2: *** illegal id in level 1: odd "));
  EXPECT_EQ(r.info.presets[0].layers.size(), 1u) << "the walk goes on after the unknown chunks";
}

// Sizes and counts that a crafted file states must neither wrap, nor go backwards, nor
// decide an allocation beyond what the file holds.
TEST(SoundFontReader, HostileSizesAndCounts) {
  struct Case {
    const char* what;
    SoundFontSpec font;
    std::vector<uint8_t> tail;  // appended to the file
    size_t cut = 0;             // bytes cut off the end
  };
  std::vector<Case> cases;
  {
    Case c{"level-0 chunk of 2^32 - 8 bytes after the lists", small_font(), {}};
    // The third argument is the size written in the chunk header, whatever the payload holds.
    // Adding the 8 header bytes to it gives 2^32, which is 0 in 32 bits, so a reader calculating
    // that way would not move on.
    c.tail = riff_chunk("huge", {1, 2, 3, 4}, 0xFFFFFFF8u);
    cases.push_back(c);
  }
  {
    Case c{"level-0 chunk of 2^31 bytes", small_font(), {}};
    // Read as a signed 32-bit number this size is negative, which would turn a skip into a step
    // backwards.
    c.tail = riff_chunk("huge", {}, 0x80000000u);
    cases.push_back(c);
  }
  {
    Case c{"INAM of 0xFFFFFFFF bytes", small_font(), {}};
    // The 300 bytes present exceed the 256 allowed below, so the limit on the name is really
    // exercised. Adding 1 to the stated size would wrap to 0 in 32 bits.
    c.font.replace = {{.id = "INAM", .data = std::vector<uint8_t>(300, 'n'), .size = 0xFFFFFFFFu}};
    cases.push_back(c);
  }
  {
    Case c{"shdr stating far more records than the file holds", small_font(), {}};
    // The payload is a single 46-byte record, while the stated size would hold about 93 million.
    c.font.pdta_extra = {{.id = "shdr", .data = std::vector<uint8_t>(46, 0), .size = 0xFFFFFFF0u}};
    cases.push_back(c);
  }
  {
    Case c{"phdr that overruns its list", small_font(), {}};
    // Three 38-byte records are present, hence the limit of three presets below.
    c.font.pdta_extra = {{.id = "phdr", .data = std::vector<uint8_t>(38 * 3, 0), .size = 0x7FFFFFF0u}};
    cases.push_back(c);
  }
  {
    Case c{"file cut inside the pdta list", small_font(), {}};
    c.cut = 60;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = build_soundfont(c.font);
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    bytes.resize(bytes.size() - c.cut);
    ScopedCapture ui;
    ReadResult r = read_bytes(bytes);
    // Damage behind a valid file header is tolerated: the read succeeds with whatever could be
    // read.
    EXPECT_EQ(r.status, 0);
    EXPECT_LE(r.info.name.size(), 256u);
    EXPECT_LE(r.info.samples.size(), 2u);
    EXPECT_LE(r.info.presets.size(), 3u);
  }
}

TEST(SoundFontReader, BagAndGeneratorIndexesBeyondTheirTables) {
  SoundFontSpec font = small_font();
  // The preset's bag points at generator 1000 of a table of two.
  font.replace = {{.id = "pbag", .data = {0xE8, 0x03, 0, 0, 0xE9, 0x03, 0, 0}}};
  ReadResult r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  // Having no layers at all passes as well; what matters is that no generators come from outside
  // the table.
  for (const SFLayer& l : r.info.presets[0].layers) EXPECT_TRUE(l.generators.empty());
  // A single header (only a terminal record) gives no layers.
  font = small_font();
  font.replace = {{.id = "inst", .data = std::vector<uint8_t>(22, 0)}};
  r = read_bytes(build_soundfont(font));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.info.instruments.size(), 1u);
  EXPECT_TRUE(r.info.instruments[0].layers.empty());
}

// Several expected values follow simple formulas. Attenuation 1 fits 2000 * log10(127 / 1) =
// 4207.6, cut to 4207. Attack 0 fits 1200 * log2(0.001) = -11958.9, so 0 is handled like 1
// millisecond. Sustain -32768 would be 1000 * (96 + 32768) / 96 = 342333 and is held at 32767.
TEST(SoundFontReader, VersionOneConversions) {
  struct Case {
    int32_t generator;
    int16_t value;
    int16_t expected;
  };
  const Case cases[] = {
      {kGenInitialAttenuation, 0, 1000},
      {kGenInitialAttenuation, 127, 0},
      {kGenInitialAttenuation, 1, 4207},
      {kGenInitialAttenuation, -5, 1000},  // no logarithm of a negative value
      {kGenInitialFilterFc, 127, 14400},
      {kGenInitialFilterFc, 100, 10266},
      {kGenPan, 0, -500},
      {kGenPan, 127, 500},
      {kGenAttackVolEnv, 0, -11958},
      {kGenAttackVolEnv, 1000, 0},
      {kGenFreqModLfo, 0, -725},
      {kGenFreqVibLfo, -3, -15600},  // v <= 0 takes the v = 0 rule
      {kGenFreqVibLfo, 2, -6725},
      {kGenSustainVolEnv, 96, 0},
      {kGenSustainVolEnv, 0, 1000},
      {kGenSustainVolEnv, -32768, 32767},  // saturates instead of wrapping
      {kGenSustainModEnv, -32768, 32767},
      {kGenScaleTuning, 1, 50},
      {kGenScaleTuning, 0, 100},
      {kGenModLfoToFilterFc, 64, 3600},
      {kGenModEnvToFilterFc, 64, 7200},
      {kGenKeyRange, 0x3C00, 0x3C00},  // no conversion
      {kGenKeynumToVolEnvHold, 10000, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert_v1_generator(c.generator, c.value), c.expected) << c.generator << " " << c.value;
  }
}

}  // namespace
}  // namespace melvanor::testing
