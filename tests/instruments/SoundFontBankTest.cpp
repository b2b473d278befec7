// The SoundFont list, its rules, the index and the instruments built from it: every
// case writes a small SoundFont with the writer, registers it as the configuration
// would, indexes it and loads what a song would ask for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/Sf3Writer.h"
#include "fixtures/SoundFontWriter.h"
#include "instruments/InstrumentTestSupport.h"
#include "instruments/SoundFontBank.h"
#include "instruments/SoundFontReader.h"
#include "instruments/ToneBank.h"
#include "support/CapturingInterface.h"

namespace melvanor::testing {
namespace {

using namespace instruments;

// Instruments come from load_soundfont_instrument() and go back through free_instrument(), so a
// plain delete would be the wrong release. Holding them in InstrumentPtr also frees them when an
// ASSERT leaves a test early.
struct InstrumentDeleter {
  void operator()(Instrument* i) const { free_instrument(i); }
};
using InstrumentPtr = std::unique_ptr<Instrument, InstrumentDeleter>;

// Four full periods of the 100-point sine that tone() makes, which at 44100 Hz is a 441 Hz tone.
constexpr int32_t kPoints = 400;

// The loop from 100 to 300 spans exactly two periods of the sine, and 100 points remain after it,
// so tests can tell an end at the loop from an end at the data.
SfSample tone(const std::string& name = "tone") {
  return {.name = name, .points = sine_points(kPoints, 100), .loop_start = 100, .loop_end = 300};
}

// A font of one preset (bank, program) with one instrument of one zone over sample 0.
SoundFontSpec one_zone(SfZone instrument_zone, SfZone preset_zone = {}, uint16_t bank = 0, uint16_t preset = 0) {
  // The generator that links to the next level is appended last, because the SoundFont format ends
  // a zone with it. Both zones are by-value parameters, so the caller's copy, such as Case::zone
  // in a table, stays as it was.
  instrument_zone.push_back({kGenSampleId, 0});
  preset_zone.push_back({kGenInstrument, 0});
  SoundFontSpec font;
  font.samples = {tone()};
  font.instruments = {{.name = "inst", .zones = {instrument_zone}}};
  font.presets = {{.name = "Preset", .preset = preset, .bank = bank, .zones = {preset_zone}}};
  return font;
}

// The sample invariant; a drum sample that was pre-resampled at load (rate 0) is held
// to what pre-resampling promises.
void expect_layer_invariant(const Sample& s) {
  // A rate of 0 marks a pre-resampled drum layer. Its pitch is already in the data, so it must
  // have a fixed note and no loop, and the general invariant is not applied to it.
  if (s.sampleRate != 0) {
    expect_sample_invariant(s);
    return;
  }
  EXPECT_NE(s.fixedNote, 0);
  EXPECT_EQ(s.modes & MODE_LOOP, 0);
  EXPECT_GT(s.dataLength, 0);
  // dataLength is a fixed-point position, so it is shifted down to whole points before it is
  // compared with the limit.
  EXPECT_LE(s.dataLength >> kFractionBits, kMaxSamplePoints);
  EXPECT_GE(s.rootFreq, 1);
  EXPECT_NE(s.data, nullptr);
}

// The tests follow one order: add() registers a font, rules may follow, index_soundfonts() reads
// the tables, load() builds an instrument. The list of fonts outlives a single test, so TearDown()
// empties it, which GoogleTest also runs after a failed ASSERT. Tests that loop over cases call
// free_soundfonts() themselves.
class SoundFontBankTest : public ::testing::Test {
 protected:
  void TearDown() override { free_soundfonts(); }

  // Writes the font, registers it with the given options and indexes it.
  std::string add(const std::string& name, const SoundFontSpec& font, int32_t order = -1, int32_t cutoff = -1,
                  int32_t reso = -1, int32_t amp = -1) {
    // Indexing is left to the caller, since exclusion and order rules have to be added between
    // registration and index_soundfonts(). The path is returned for tests that register or forget
    // the same file again.
    const std::string path = dir_.write(name, build_soundfont(font));
    register_soundfont(path.c_str(), order, cutoff, reso, amp);
    return path;
  }
  // Returns null when no indexed font answers, which many tests expect, so that is no failure
  // here. A key of -1 asks for a whole melodic preset, while drum tests pass bank 128 and a note.
  // Note that order comes last here but first in the loader. Every layer of a loaded instrument is
  // checked, so each test that loads something also tests the invariant.
  InstrumentPtr load(int32_t bank, int32_t preset, int32_t key = -1, int32_t order = 0) {
    InstrumentPtr i(load_soundfont_instrument(order, bank, preset, key));
    if (i) {
      EXPECT_EQ(i->kind, kInstrumentSoundFont);
      for (int32_t s = 0; s < i->sampleCount; ++s) expect_layer_invariant(i->samples[s]);
    }
    return i;
  }
  // Indexes and loads the only sample of bank 0 program 0.
  Sample only_sample(const SoundFontSpec& font, int32_t amp = -1) {
    // The same file name is written on each call, so a test that calls this repeatedly runs
    // free_soundfonts() in between.
    add("one.sf2", font, -1, -1, -1, amp);
    index_soundfonts();
    InstrumentPtr i = load(0, 0);
    EXPECT_TRUE(i);
    // ASSERT macros need a function that returns void, so the failure is recorded by EXPECT_TRUE
    // and an empty Sample is returned instead of reading through null.
    if (!i) return {};
    EXPECT_EQ(i->sampleCount, 1);
    Sample s = i->samples[0];
    // The copy outlives the instrument, which is freed on return. Clearing the pointer keeps
    // callers from reading released points; the numeric fields stay valid.
    s.data = nullptr;
    return s;
  }

  ScratchDirectory dir_;
  ScopedOutputRate rate_{44100};
  ScopedSettings settings_;
};

TEST_F(SoundFontBankTest, LoadsSampleDataAndPositions) {
  ScopedCapture ui;
  ui->verbosity = 4;
  add("one.sf2", one_zone({{kGenSampleModes, 1}}));
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  ASSERT_EQ(i->sampleCount, 1);
  const Sample& s = i->samples[0];
  const std::vector<int16_t> expected = sine_points(kPoints, 100);
  for (int32_t p = 0; p < kPoints; ++p) ASSERT_EQ(s.data[p], expected[static_cast<size_t>(p)]) << p;
  // Positions carry 12 fraction bits: 400 points become 400 x 4096 = 1638400, and the loop runs
  // from 409600 to 1228800.
  EXPECT_EQ(s.dataLength, kPoints << 12);
  EXPECT_EQ(s.loopStart, 100 << 12);
  EXPECT_EQ(s.loopEnd, 300 << 12);
  EXPECT_EQ(s.sampleRate, 44100);
  // The zone sets no key range, so it covers the whole table from note 0 to 127. The root is note
  // 60 because neither the zone nor the sample header changes it.
  EXPECT_EQ(s.lowFreq, note_frequency[0]);
  EXPECT_EQ(s.highFreq, note_frequency[127]);
  EXPECT_EQ(s.rootFreq, note_frequency[60]);
  // Without a pan generator the layer sits in the centre of the 0 to 127 scale.
  EXPECT_EQ(s.panning, 63);
  EXPECT_EQ(s.ownsData, 1);
  EXPECT_TRUE(ui->saw("Loading SF Tonebank 0 0: Preset"));
  EXPECT_FALSE(load(0, 1)) << "no such preset";
  EXPECT_FALSE(load(0, 0, -1, 1)) << "the font is of order 0";
}

// Pins both ends of the attenuation scale. At 956 the volume is still 1/64, which the
// amplification halves to 0.0078125, while 960 gives exact silence. A negative attenuation does
// not boost: -40 gives the same 0.5 as 0 or as no generator.
TEST_F(SoundFontBankTest, AttenuationAndAmplification) {
  struct Case {
    SfZone zone;
    double volume;
  };
  const Case cases[] = {
      {{{kGenInitialAttenuation, 960}}, 0.0},
      {{{kGenInitialAttenuation, 956}}, 0.015625 * 0.5},
      {{{kGenInitialAttenuation, 0}}, 0.5},
      {{{kGenInitialAttenuation, -40}}, 0.5},
      {{}, 0.5},
  };
  for (const Case& c : cases) {
    // The amplification is a percentage, so 50 halves every expected volume.
    Sample s = only_sample(one_zone(c.zone), 50);
    EXPECT_DOUBLE_EQ(s.volume, c.volume) << (c.zone.empty() ? 0 : c.zone[0].amount);
    // Empties the list so that the font of this case cannot answer load(0, 0) in the next one.
    free_soundfonts();
  }
}

// The root frequency moves against the tuning: a sample tuned up by 12 semitones gets the root of
// note 48 instead of 60, since a lower root makes it sound higher.
TEST_F(SoundFontBankTest, TuningAndRootFrequency) {
  struct Case {
    const char* what;
    int8_t correction;
    SfZone zone;
    int32_t root;
  };
  // Cents are cut to whole 1/256 semitones, so equal corrections differ slightly by sign. Five
  // cents are 12.8 units, cut to 12, which gives 262335. The sharp case is stored as key 59 plus
  // 95 cents, 243.2 units cut to 243, and so ends 13 units below key 60 at 260860. The last two
  // cases leave the table on either side and are held to the range 1 to INT32_MAX.
  const Case cases[] = {
      {"5 cents flat data", -5, {}, 262335},  // round(261626 x 2^(12/3072))
      {"5 cents sharp data: key 59, tune -95", 5, {}, 260860},
      {"overriding root key 69", 0, {{kGenOverridingRootKey, 69}}, 440000},
      {"overriding root key -1 is no override", 0, {{kGenOverridingRootKey, -1}}, 261626},
      {"coarse tune +12 semitones", 0, {{kGenCoarseTune, 12}}, note_frequency[48]},
      {"fine tune -100 cents", 0, {{kGenFineTune, -100}}, note_frequency[61]},
      {"root key far above the table", 0, {{kGenCoarseTune, -32000}}, INT32_MAX},
      {"root key far below the table", 0, {{kGenCoarseTune, 32000}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundFontSpec font = one_zone(c.zone);
    // The correction belongs to the sample header, not to the zone, so it is set on the font after
    // one_zone() has built it.
    font.samples[0].correction = c.correction;
    EXPECT_EQ(only_sample(font).rootFreq, c.root);
    free_soundfonts();
  }
}

// Mode 0 plays once without loop, envelope or sustain, and mode 1 sets all three.
TEST_F(SoundFontBankTest, SampleModes) {
  Sample once = only_sample(one_zone({{kGenSampleModes, 0}}));
  EXPECT_EQ(once.modes & (MODE_LOOP | MODE_ENVELOPE | MODE_SUSTAIN), 0);
  EXPECT_EQ(once.dataLength, kPoints << 12);
  free_soundfonts();
  Sample looped = only_sample(one_zone({{kGenSampleModes, 1}}));
  EXPECT_EQ(looped.modes & (MODE_LOOP | MODE_ENVELOPE | MODE_SUSTAIN), MODE_LOOP | MODE_ENVELOPE | MODE_SUSTAIN);
  EXPECT_EQ(looped.dataLength, kPoints << 12);
  EXPECT_EQ(looped.envelopeLevel[0], 255 << 22);
  EXPECT_EQ(looped.envelopeLevel[2], 250 << 22) << "sustain 0 cB is limited to 250";
  EXPECT_GT(looped.envelopeRate[0], 0);
  free_soundfonts();
  Sample release_at_loop = only_sample(one_zone({{kGenSampleModes, 3}}));
  // Mode 3 drops what follows the loop: the data end at the loop end, 300 points instead of 400.
  EXPECT_EQ(release_at_loop.dataLength, release_at_loop.loopEnd);
  EXPECT_EQ(release_at_loop.dataLength, 300 << 12);
}

TEST_F(SoundFontBankTest, PanFilterAndVelocity) {
  // Pan runs from -500 to 500, so -500 is hard left and maps to 0. Velocities are stored as given,
  // while the key limits become frequencies from the note table.
  Sample s = only_sample(one_zone({{kGenPan, -500}, {kGenVelRange, sf_range(20, 90)}, {kGenKeyRange, sf_range(40, 50)}}));
  EXPECT_EQ(s.panning, 0);
  EXPECT_EQ(s.lowVelocity, 20);
  EXPECT_EQ(s.highVelocity, 90);
  EXPECT_EQ(s.lowFreq, note_frequency[40]);
  EXPECT_EQ(s.highFreq, note_frequency[50]);
  free_soundfonts();
  // A pan of 600 lies beyond the right end and is held at 127.
  EXPECT_EQ(only_sample(one_zone({{kGenPan, 600}})).panning, 127);
}

// Two zones over the same, equally long sample data need a single block in memory. The first layer
// owns it and the second borrows the pointer with ownsData 0, so freeing the instrument releases
// the block once.
TEST_F(SoundFontBankTest, ZonesSharingSampleData) {
  SoundFontSpec font = one_zone({{kGenSampleModes, 1}, {kGenKeyRange, sf_range(0, 59)}});
  font.instruments[0].zones.push_back({{kGenKeyRange, sf_range(60, 127)}, {kGenSampleModes, 1}, {kGenSampleId, 0}});
  ScopedCapture ui;
  ui->verbosity = 3;
  add("shared.sf2", font);
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  ASSERT_EQ(i->sampleCount, 2);
  EXPECT_EQ(i->samples[0].ownsData, 1);
  EXPECT_EQ(i->samples[1].ownsData, 0);
  EXPECT_EQ(i->samples[1].data, i->samples[0].data);
  EXPECT_TRUE(ui->saw(" * Cached"));
}

// Zones of one sample that differ in length never share: a shorter block would be read
// past its end, and a longer one (a fuzzer's find) leaves no zero point after the
// shorter zone's data.
TEST_F(SoundFontBankTest, ZonesOfDifferentLengthDoNotShare) {
  struct Case {
    int16_t first_end;
    int16_t second_end;
  };
  // An end offset of -100 shortens the zone from 400 to 300 points, which still reaches the loop
  // end at 300. Both orders are tried, because the layer loaded first is the one whose block could
  // be reused.
  for (const Case c : {Case{-100, 0}, Case{0, -100}}) {
    SCOPED_TRACE(c.first_end);
    SoundFontSpec font = one_zone({{kGenSampleModes, 1}, {kGenEndAddrsOffset, c.first_end}});
    font.instruments[0].zones.push_back({{kGenSampleModes, 1}, {kGenEndAddrsOffset, c.second_end}, {kGenSampleId, 0}});
    add("lengths.sf2", font);
    index_soundfonts();
    InstrumentPtr i = load(0, 0);  // checks the zero point after each sample's data
    ASSERT_TRUE(i);
    ASSERT_EQ(i->sampleCount, 2);
    EXPECT_EQ(i->samples[1].ownsData, 1);
    EXPECT_NE(i->samples[1].dataLength, i->samples[0].dataLength);
    free_soundfonts();
  }
}

// Two presets (0 and 25) of bank 0 and a drum kit 0 with notes 36 and 38.
SoundFontSpec rules_font() {
  SoundFontSpec font;
  font.samples = {tone()};
  // Both melodic presets use the first instrument, so a rule that hits one must leave the other
  // playing. The kit has a zone per note, so that a rule can name a single drum.
  font.instruments = {
      {.name = "melodic", .zones = {{{kGenSampleModes, 1}, {kGenSampleId, 0}}}},
      {.name = "kit",
       .zones = {{{kGenKeyRange, sf_range(36, 36)}, {kGenSampleId, 0}},
                 {{kGenKeyRange, sf_range(38, 38)}, {kGenSampleId, 0}}}},
  };
  font.presets = {
      {.name = "Zero", .preset = 0, .bank = 0, .zones = {{{kGenInstrument, 0}}}},
      {.name = "TwentyFive", .preset = 25, .bank = 0, .zones = {{{kGenInstrument, 0}}}},
      {.name = "Kit", .preset = 0, .bank = 128, .zones = {{{kGenInstrument, 1}}}},
  };
  return font;
}

TEST_F(SoundFontBankTest, ExclusionRules) {
  add("rules.sf2", rules_font());
  // Rules apply to the font registered last and return 0 when accepted. A key of -1 excludes the
  // whole preset; a drum rule with key 36 takes out that note and leaves 38.
  EXPECT_EQ(add_soundfont_exclude(0, 25, -1), 0);
  EXPECT_EQ(add_soundfont_exclude(128, 0, 36), 0);
  index_soundfonts();
  EXPECT_TRUE(load(0, 0));
  EXPECT_FALSE(load(0, 25));
  EXPECT_FALSE(load(128, 0, 36));
  InstrumentPtr snare = load(128, 0, 38);
  ASSERT_TRUE(snare);
  EXPECT_EQ(snare->samples[0].fixedNote, 38) << "a drum layer plays at its key";
}

// An order rule moves a preset or a drum note rather than copying it: preset 25 and note 38 answer
// at order 1 and no longer at order 0, where the rest of the font stays.
TEST_F(SoundFontBankTest, OrderRules) {
  add("rules.sf2", rules_font());
  add_soundfont_order(0, 25, -1, 1);
  add_soundfont_order(128, 0, 38, 1);
  index_soundfonts();
  EXPECT_TRUE(load(0, 0, -1, 0));
  EXPECT_FALSE(load(0, 0, -1, 1));
  EXPECT_FALSE(load(0, 25, -1, 0));
  EXPECT_TRUE(load(0, 25, -1, 1));
  EXPECT_TRUE(load(128, 0, 36, 0));
  EXPECT_TRUE(load(128, 0, 38, 1));
  EXPECT_FALSE(load(128, 0, 38, 0));
}

TEST_F(SoundFontBankTest, RulesNeedACurrentSoundFont) {
  // No font is registered yet, so there is nothing a rule could attach to and the calls return 1.
  EXPECT_EQ(add_soundfont_exclude(0, 1, -1), 1);
  EXPECT_EQ(add_soundfont_order(0, 1, -1, 1), 1);
  const std::string path = add("rules.sf2", rules_font());
  forget_soundfont(path.c_str());
  EXPECT_EQ(add_soundfont_exclude(0, 1, -1), 1) << "a removed SoundFont takes no rules";
  index_soundfonts();
  EXPECT_FALSE(load(0, 0)) << "a removed SoundFont is never consulted";
}

// Both fonts offer bank 0 program 0 and differ in sample rate, which shows which one answered. The
// title lookup must agree with the loader and name the same file.
TEST_F(SoundFontBankTest, LaterLinesAreConsultedFirst) {
  SoundFontSpec first = one_zone({});
  first.samples[0].rate = 11025;
  SoundFontSpec second = one_zone({});
  second.samples[0].rate = 22050;
  add("first.sf2", first);
  add("second.sf2", second);
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->samples[0].sampleRate, 22050);
  const char* file = nullptr;
  EXPECT_STREQ(soundfont_preset_title(0, 0, -1, &file), "Preset");
  EXPECT_EQ(std::string(file), dir_.file("second.sf2"));
  EXPECT_EQ(soundfont_preset_title(0, 5, -1, &file), nullptr);
}

TEST_F(SoundFontBankTest, LaterLineKeepsFilterSwitches) {
  ScopedCapture ui;
  ui->verbosity = 3;
  const SoundFontSpec font = one_zone({{kGenInitialFilterFc, 9000}, {kGenInitialFilterQ, 100}});
  const std::string path = add("filter.sf2", font, -1, 1, 1, -1);
  // The same path again, with -1 for both filter switches and an amplification of 50. The -1
  // values leave the switches from the first registration on, while the new amplification takes
  // effect, so the load shows both a filter and a volume of 0.5.
  register_soundfont(path.c_str(), -1, -1, -1, 50);
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  EXPECT_DOUBLE_EQ(i->samples[0].volume, 0.5);
  // 8.176 x 2^(9000 / 1200) = 1480 Hz; resonance 10^(100 x 0.0025) - 1.
  EXPECT_TRUE(ui->saw(" * Filter: cutoff=1480Hz resonance=0.778279")) << ui->messages.size();
  // The filter changed the data: the peak of a 441 Hz sine stays, scaled by 0.6 and the gain.
  EXPECT_NE(i->samples[0].data[10], sine_points(kPoints, 100)[10]);
}

// The zone asks for a cutoff, but the font is registered with the default -1 for the filter
// switches, so the points arrive unchanged and no filter is reported.
TEST_F(SoundFontBankTest, FilterOffWithoutTheSwitch) {
  ScopedCapture ui;
  ui->verbosity = 3;
  add("nofilter.sf2", one_zone({{kGenInitialFilterFc, 9000}}));
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  EXPECT_FALSE(ui->saw(" * Filter"));
  EXPECT_EQ(i->samples[0].data[10], sine_points(kPoints, 100)[10]);
}

TEST_F(SoundFontBankTest, DrumKitsAndNestedInstruments) {
  SoundFontSpec font;
  font.samples = {tone()};
  // An instrument zone may point to another instrument instead of a sample. Preset 1 reaches the
  // drum in one such step, through instrument 1; preset 2 needs two, from instrument 2 to 1 to 0,
  // and yields nothing.
  font.instruments = {
      {.name = "drum", .zones = {{{kGenKeyRange, sf_range(40, 40)}, {kGenSampleId, 0}}}},
      {.name = "nests drum", .zones = {{{kGenInstrument, 0}}}},
      {.name = "nests twice", .zones = {{{kGenInstrument, 1}}}},
      {.name = "keynum", .zones = {{{kGenKeyRange, sf_range(42, 42)}, {kGenKeynum, 50}, {kGenSampleId, 0}}}},
  };
  font.presets = {
      {.name = "Kit 8", .preset = 8, .bank = 128, .zones = {{{kGenInstrument, 0}}}},
      {.name = "Kit 0", .preset = 0, .bank = 128, .zones = {{{kGenInstrument, 0}}}},
      {.name = "Nested", .preset = 1, .bank = 0, .zones = {{{kGenInstrument, 1}}}},
      {.name = "Too deep", .preset = 2, .bank = 0, .zones = {{{kGenInstrument, 2}}}},
      {.name = "Fixed", .preset = 3, .bank = 0, .zones = {{{kGenInstrument, 3}}}},
  };
  add("kits.sf2", font);
  index_soundfonts();
  EXPECT_FALSE(load(128, 8, 40)) << "drum kits other than 0 never use instrument 0";
  EXPECT_TRUE(load(128, 0, 40));
  EXPECT_TRUE(load(0, 1)) << "one level of nesting is followed";
  EXPECT_FALSE(load(0, 2)) << "two levels are too deep";
  InstrumentPtr fixed = load(0, 3);
  ASSERT_TRUE(fixed);
  // The key range chooses which key triggers the zone, here 42, while the keynum generator fixes
  // the note it sounds at, here 50.
  EXPECT_EQ(fixed->samples[0].fixedNote, 50);
}

// Zones that a broken or crafted file describes: each one is skipped or repaired, and
// whatever loads obeys the sample invariant (checked by load()).
TEST_F(SoundFontBankTest, HostileZones) {
  struct Case {
    const char* what;
    SfZone zone;
    SfSample sample;
    bool loads;
    int32_t points;      // expected dataLength in points when it loads
    bool loops = false;  // expected MODE_LOOP
    const char* warns = nullptr;  // a Warning that names the repair
  };
  SfSample plain = tone();
  SfSample no_rate = tone();
  no_rate.rate = 0;
  SfSample huge_rate = tone();
  // 2^31 is one more than a signed 32-bit integer can hold.
  huge_rate.rate = 0x80000000u;
  SfSample empty_loop = tone();
  // The start now equals the loop end of 300, so the loop has no length.
  empty_loop.loop_start = 300;
  SfSample loop_before_start = tone();
  // The order is start, end, loop start, loop end. The loop begins 10 points before the sample,
  // which itself holds 400 - 10 = 390 points.
  loop_before_start.addresses = std::array<uint32_t, 4>{10, 400, 0, 300};
  SfSample past_data = tone();
  // The font's sample data hold 446 points: the 400 of the tone and 46 more after it. An end at
  // 100000 is therefore cut to 446, and a sample that starts at 5000 has nothing left to play.
  past_data.addresses = std::array<uint32_t, 4>{0, 100000, 10, 300};
  SfSample outside = tone();
  outside.addresses = std::array<uint32_t, 4>{5000, 5400, 5010, 5300};
  SfSample backwards = tone();
  backwards.addresses = std::array<uint32_t, 4>{300, 100, 0, 0};
  // Coarse offsets count in steps of 32768 points, so -1 puts the start before the data and 3 puts
  // the loop end at 98604. A zone without a playable sample or with an impossible range is
  // skipped; a loop or end that merely reaches too far is repaired.
  const Case cases[] = {
      {"plain", {{kGenSampleModes, 1}}, plain, true, kPoints, true},
      {"sample rate 0", {}, no_rate, false, 0, false, "has the invalid rate 0; zone skipped"},
      {"sample rate 2^31", {}, huge_rate, false, 0},
      {"length 0 by end offset", {{kGenEndAddrsOffset, -kPoints}}, plain, false, 0},
      {"start before the data", {{kGenStartAddrsCoarseOffset, -1}}, plain, false, 0},
      {"end before start", {}, backwards, false, 0},
      {"sample outside the data", {}, outside, false, 0, false, "lies outside the sample data; zone skipped"},
      {"end beyond the data is cut", {}, past_data, true, kPoints + 46},
      {"empty loop plays once", {{kGenSampleModes, 1}}, empty_loop, true, kPoints, false},
      {"loop start before the zone", {{kGenSampleModes, 1}}, loop_before_start, true, 390, true},
      {"loop end beyond the data", {{kGenSampleModes, 1}, {kGenEndloopAddrsCoarseOffset, 3}}, plain, true, kPoints,
       true, "reaches past its data; clamped"},
      {"keynum 200 is ignored", {{kGenKeynum, 200}}, plain, true, kPoints},
      {"generator 60 is ignored", {{60, 1234}, {kGenSampleModes, 1}}, plain, true, kPoints, true},
      {"key range 100-50 is invalid", {{kGenKeyRange, sf_range(100, 50)}}, plain, false, 0},
      {"velocity range up to 200 is invalid", {{kGenVelRange, sf_range(0, 200)}}, plain, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundFontSpec font = one_zone(c.zone);
    font.samples = {c.sample};
    // A new capture for each case, so that a warning from an earlier one cannot satisfy this
    // check.
    ScopedCapture ui;
    add("hostile.sf2", font);
    index_soundfonts();
    InstrumentPtr i = load(0, 0);
    EXPECT_EQ(static_cast<bool>(i), c.loads);
    if (c.warns != nullptr) {
      EXPECT_TRUE(ui->saw(c.warns));
    }
    if (i) {
      EXPECT_EQ(i->samples[0].dataLength >> 12, c.points);
      EXPECT_EQ((i->samples[0].modes & MODE_LOOP) != 0, c.loops);
      // Holds for each case that loads, which is also how an ignored keynum of 200 shows.
      EXPECT_EQ(i->samples[0].fixedNote, 0);
    }
    free_soundfonts();
  }
}

// Each added preset breaks one limit: sample 7 of a single sample, instrument 40 of three, bank
// 129, and kit 200. The last uses the valid kit instrument, so its refusal comes from the preset
// number. Preset 0 must still load beside them.
TEST_F(SoundFontBankTest, IndexesBeyondTheTablesAndBanksBeyondTheirs) {
  SoundFontSpec font = rules_font();
  font.instruments.push_back({.name = "bad sample", .zones = {{{kGenSampleId, 7}}}});
  font.presets.push_back({.name = "Bad instrument", .preset = 1, .bank = 0, .zones = {{{kGenInstrument, 40}}}});
  font.presets.push_back({.name = "Bad sample", .preset = 2, .bank = 0, .zones = {{{kGenInstrument, 2}}}});
  font.presets.push_back({.name = "Bank 129", .preset = 0, .bank = 129, .zones = {{{kGenInstrument, 0}}}});
  font.presets.push_back({.name = "Kit 200", .preset = 200, .bank = 128, .zones = {{{kGenInstrument, 1}}}});
  add("indexes.sf2", font);
  index_soundfonts();
  EXPECT_TRUE(load(0, 0));
  EXPECT_FALSE(load(0, 1));
  EXPECT_FALSE(load(0, 2));
  EXPECT_FALSE(load(129, 0));
  EXPECT_FALSE(load(128, 200, 36));
}

// A small file whose every preset zone walks a large instrument would make indexing
// take hours or gigabytes; it stops at a bound that real SoundFonts stay far below.
TEST_F(SoundFontBankTest, IndexingWorkIsBounded) {
  struct Case {
    const char* what;
    int32_t zones;      // preset zones, and zones of the one instrument
    int16_t sample_id;  // 7 is beyond the table: every walk step makes nothing
  };
  // Work grows with the square of the zone count. 1500 x 1500 is 2250000 steps that keep nothing,
  // so the step count alone has to stop it; 520 x 520 is 270400 zones that would all be kept,
  // which tests the bound on kept zones.
  const Case cases[] = {{"walk steps", 1500, 7}, {"zones kept", 520, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundFontSpec font = one_zone({});
    font.instruments[0].zones.assign(static_cast<size_t>(c.zones), SfZone{{kGenSampleModes, 1}, {kGenSampleId, c.sample_id}});
    font.presets[0].zones.assign(static_cast<size_t>(c.zones), SfZone{{kGenInstrument, 0}});
    ScopedCapture ui;
    ui->verbosity = 1;
    add("large.sf2", font);
    index_soundfonts();
    EXPECT_TRUE(ui->saw("too many zones; the rest of the file is not indexed"));
    free_soundfonts();
  }
}

TEST_F(SoundFontBankTest, TruncatedSampleDataReadsAsSilence) {
  SoundFontSpec font = one_zone({});
  // The sample data must be the last chunk, or cutting the end of the file would remove the header
  // tables that indexing needs.
  font.sample_data_last = true;
  std::vector<uint8_t> bytes = build_soundfont(font);
  // Keep the first 100 points of the sample; the rest of the file is gone.
  bytes.resize(bytes.size() - 2 * (kPoints + 46) + 200);
  // The bytes are cut after they are built, so the file is written and registered here rather than
  // through add(). Of the 892 bytes for 446 points, 200 remain, which is 100 points.
  const std::string path = dir_.write("cut.sf2", bytes);
  register_soundfont(path.c_str(), -1, -1, -1, -1);
  ScopedCapture ui;
  index_soundfonts();
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  EXPECT_TRUE(ui->saw("sample data end early"));
  const std::vector<int16_t> expected = sine_points(kPoints, 100);
  EXPECT_EQ(i->samples[0].data[10], expected[10]);
  EXPECT_EQ(i->samples[0].data[150], 0) << "beyond the end of the file";
}

TEST_F(SoundFontBankTest, VersionOneFont) {
  SoundFontSpec font;
  font.version = 1;
  font.samples = {tone("rom"), tone("ram")};
  font.samples[0].addresses = std::array<uint32_t, 4>{446, 846, 546, 746};  // before the first start 0: ROM
  font.samples[1].addresses = std::array<uint32_t, 4>{0, 400, 100, 300};
  font.instruments = {{.name = "inst",
                       .zones = {{{kGenKeyRange, sf_range(0, 59)}, {kGenInitialAttenuation, 127}, {kGenSampleModes, 1},
                                  {kGenSampleId, 0}},
                                 {{kGenKeyRange, sf_range(60, 127)}, {kGenInitialAttenuation, 127},
                                  {kGenSampleModes, 1}, {kGenSampleId, 1}}}}};
  font.presets = {{.name = "Old", .zones = {{{kGenInstrument, 0}}}}};
  ScopedCapture ui;
  ui->verbosity = 3;
  add("v1.sf2", font);
  index_soundfonts();
  EXPECT_TRUE(ui->saw("is ROM sample: 0x8001"));
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  // The zone over the ROM sample is dropped, and the low key of 60 checked below shows that the
  // second zone is the one that survived.
  ASSERT_EQ(i->sampleCount, 1);
  const Sample& s = i->samples[0];
  EXPECT_DOUBLE_EQ(s.volume, 1.0) << "version-1 volume 127 is no attenuation";
  // Version-1 loop positions are shifted on loading: a start of 100 becomes 101 and an end of 300
  // becomes 302, whereas version 2 keeps them.
  EXPECT_EQ(s.loopStart, 101 << 12);
  EXPECT_EQ(s.loopEnd, 302 << 12);
  EXPECT_EQ(s.sampleRate, 44100);
  EXPECT_EQ(s.lowFreq, note_frequency[60]);
}

// A gzip-compressed SoundFont is a stream that cannot seek: indexing reads through it
// and closes it, the first load opens it again behind a cache.
TEST_F(SoundFontBankTest, StreamsThatCannotSeekAreCachedAtTheFirstLoad) {
  SoundFontSpec font = one_zone({{kGenSampleModes, 1}});
  font.presets.push_back({.name = "Second", .preset = 1, .bank = 0, .zones = {{{kGenInstrument, 0}}}});
  const std::vector<uint8_t> bytes = build_soundfont(font);
  const std::string path = dir_.file("packed.sf2.gz");
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
  // Closing writes out the remaining compressed data, so it has to succeed before the file is
  // registered and read.
  ASSERT_EQ(gzclose(gz), Z_OK);
  register_soundfont(path.c_str(), -1, -1, -1, -1);
  ScopedCapture ui;
  ui->verbosity = 1;
  index_soundfonts();
  const std::vector<int16_t> expected = sine_points(kPoints, 100);
  for (int32_t preset : {1, 0}) {  // the second load seeks backwards in the cache
    InstrumentPtr i = load(0, preset);
    ASSERT_TRUE(i) << preset;
    for (int32_t p = 0; p < kPoints; ++p) ASSERT_EQ(i->samples[0].data[p], expected[static_cast<size_t>(p)]) << p;
  }
  // The streamed message is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(ui->messages.empty()) << ui->messages.front().text;
}

TEST_F(SoundFontBankTest, FilesThatCannotBeIndexedAreRemoved) {
  ScopedCapture ui;
  const std::string missing = dir_.file("missing.sf2");
  register_soundfont(missing.c_str(), -1, -1, -1, -1);
  // A well-formed RIFF header with the form type WAVE: the file opens, and it is refused for its
  // content instead.
  const std::string bogus = dir_.write("bogus.sf2", std::vector<uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  register_soundfont(bogus.c_str(), -1, -1, -1, -1);
  // Neither registration reports a problem; both files are opened, refused and removed here.
  index_soundfonts();
  EXPECT_TRUE(ui->saw("Can't open soundfont file " + missing));
  EXPECT_TRUE(ui->saw(bogus + ": *** not a SoundFont file"));
  EXPECT_EQ(add_soundfont_exclude(0, 0, -1), 1) << "the current SoundFont was removed";
  EXPECT_FALSE(load(0, 0));
}

// The peak of the second half of a filtered sine of the given period, at 8000 Hz.
int32_t filtered_peak(double period, int32_t cutoff) {
  // The filter works on the buffer in place, so the result is read back from data. At 8000 Hz a
  // period of 10 points is 800 Hz and one of 400 points is 20 Hz.
  std::vector<int16_t> data = sine_points(800, period);
  data.push_back(0);
  Sample s;
  s.data = data.data();
  s.dataLength = 800 << 12;
  s.sampleRate = 8000;
  sf_lowpass(s, cutoff, 0.0);
  EXPECT_EQ(data[800], 0) << "the point after the data stays";
  int32_t peak = 0;
  // The first half is skipped to let the filter settle. The 400 points left still hold a whole
  // period of the slowest tone used, so its true peak is seen.
  for (size_t i = 400; i < 800; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(data[i])));
  return peak;
}

TEST(SoundFontLowpass, PassesLowTonesAndDampsHighOnes) {
  ScopedCapture ui;
  const std::vector<int16_t> raw = sine_points(800, 10);
  // Twice the rate is 16000, so 16001 is just refused, and the peak must equal that of the raw
  // sine over the same half.
  EXPECT_EQ(filtered_peak(10, 16001), *std::max_element(raw.begin() + 400, raw.end()))
      << "a cutoff above twice the rate leaves the data";
  EXPECT_TRUE(ui->saw("Lowpass: center must be < data rate*2"));
  const int32_t low = filtered_peak(400, 200);   // 20 Hz
  const int32_t high = filtered_peak(10, 200);   // 800 Hz
  // With the cutoff at 200 Hz the 20 Hz tone must keep at least three quarters of its 16000
  // amplitude, while the 800 Hz tone, two octaves above the cutoff, must fall below half of what
  // the low one keeps.
  EXPECT_GT(low, 12000);
  EXPECT_LT(high, low / 2);
}


// ---- Compressed fonts (SF3) ----

// The largest difference between decoded points and the source, over the whole sample.
int32_t largest_error(const Sample& s, const std::vector<int16_t>& source) {
  // The length comes from the loaded sample, so the source must hold at least that many points,
  // starting at the same one.
  int32_t most = 0;
  for (int32_t p = 0; p < (s.dataLength >> kFractionBits); ++p) {
    most = std::max(most, std::abs(s.data[p] - source[static_cast<size_t>(p)]));
  }
  return most;
}

TEST_F(SoundFontBankTest, CompressedZonesLoadLikeTheirSource) {
  // The zone offsets count frames of the decoded sample, as they count points in SF2.
  struct Case {
    const char* name;
    SfZone zone;
    int32_t start;  // the first point the zone plays
  };
  // The offsets case plays points 20 to 370 and loops from 104 to 294. In the last case the loop
  // end moves to 800, past the 400 points, and must be handled as it is for uncompressed data.
  const Case cases[] = {
      {"looped", {{kGenSampleModes, 1}}, 0},
      {"unlooped", {}, 0},
      {"offsets",
       {{kGenSampleModes, 1},
        {kGenStartAddrsOffset, 20},
        {kGenEndAddrsOffset, -30},
        {kGenStartloopAddrsOffset, 4},
        {kGenEndloopAddrsOffset, -6}},
       20},
      {"loop past the end", {{kGenSampleModes, 1}, {kGenEndloopAddrsOffset, 500}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SoundFontSpec font = one_zone(c.zone);
    // The uncompressed font provides the expected positions and modes. It is freed before the
    // packed one is added, so that load(0, 0) is answered by the compressed font.
    const Sample plain = only_sample(font);
    free_soundfonts();
    add("packed.sf3", to_sf3(font));
    index_soundfonts();
    InstrumentPtr i = load(0, 0);
    ASSERT_TRUE(i);
    ASSERT_EQ(i->sampleCount, 1);
    const Sample& s = i->samples[0];
    EXPECT_EQ(s.dataLength, plain.dataLength);
    EXPECT_EQ(s.loopStart, plain.loopStart);
    EXPECT_EQ(s.loopEnd, plain.loopEnd);
    EXPECT_EQ(s.modes, plain.modes);
    EXPECT_EQ(s.rootFreq, plain.rootFreq);
    // Lossy, but close: the sine's amplitude is 16000.
    std::vector<int16_t> source = sine_points(kPoints, 100);
    // Drops the points before the zone's start so that index 0 means the same point in both.
    source.erase(source.begin(), source.begin() + c.start);
    // The limit of 800 is 5 percent of the amplitude.
    EXPECT_LT(largest_error(s, source), 800);
    free_soundfonts();
  }
}

TEST_F(SoundFontBankTest, DamagedCompressedSampleIsLeftOutAndTheRestPlays) {
  ScopedCapture ui;
  // Two zones over two samples; the second sample's stream is damaged after its headers.
  SoundFontSpec font;
  font.samples = {tone("good"), tone("bad")};
  font.instruments = {{.name = "inst",
                       .zones = {{{kGenKeyRange, sf_range(0, 63)}, {kGenSampleId, 0}},
                                 {{kGenKeyRange, sf_range(64, 127)}, {kGenSampleId, 1}}}}};
  font.presets = {{.name = "Two", .zones = {{{kGenInstrument, 0}}}}};
  SoundFontSpec packed = to_sf3(font);
  std::vector<uint8_t>& smpl = packed.replace.back().data;
  // In the packed font the addresses count bytes of the compressed block, so they index smpl
  // directly. Overwriting from start to end damages this stream and leaves the other sample's
  // bytes alone.
  const uint32_t bad_start = (*packed.samples[1].addresses)[0];
  const uint32_t bad_end = (*packed.samples[1].addresses)[1];
  for (uint32_t at = bad_start; at < bad_end; ++at) smpl[at] = static_cast<uint8_t>(at * 37);
  add("damaged.sf3", packed);
  index_soundfonts();
  EXPECT_FALSE(ui->saw("cannot be decoded")) << "indexing decodes nothing";
  InstrumentPtr i = load(0, 0);
  ASSERT_TRUE(i);
  // The layer for keys 0 to 63 remains: an undecodable sample costs its own zone, not the
  // instrument.
  EXPECT_EQ(i->sampleCount, 1);
  EXPECT_TRUE(ui->saw("damaged.sf3: preset Two: the compressed data of sample bad cannot be decoded; the sample is "
                      "left out"));
}

}  // namespace
}  // namespace melvanor::testing
