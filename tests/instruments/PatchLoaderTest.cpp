// The GUS patch loader: file and header handling, every sample conversion, the cache,
// and the faults a hostile file could otherwise cause.
#include "instruments/PatchLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instruments/InstrumentTestSupport.h"
#include "instruments/ToneBank.h"

namespace melvanor::instruments {
namespace {

using common::MessageKind;
using common::MessageLevel;
using testing::build_patch;
using testing::PatchSample;
using testing::PatchSpec;

// The highest level is 255 << 22 = 1069547520, which leaves 1077936127 up to the int32 maximum. A
// larger rate added to that level would overflow, so this is the value the loader has to cap at.
constexpr int32_t kEnvelopeRateLimit = 2147483647 - (255 << 22);

// Tests load patches from files written into dir_ and look at the resulting samples and the
// captured messages. Members are destroyed after the destructor body, in reverse order, so the
// cache is emptied first and the run settings are restored last.
class PatchLoaderTest : public ::testing::Test {
 protected:
  // settings_ has saved the old run settings before this body changes them, so the values set here
  // do not outlive the test. The expected numbers below are worked out for 44100 Hz and a control
  // ratio of 44.
  PatchLoaderTest() : rate_(44100) {
    common::settings().control_ratio = 44;
    common::settings().fast_decay = false;
    common::settings().antialiasing = false;
    common::settings().release_modification = 0;
  }
  ~PatchLoaderTest() override {
    // Resetting the default comes first because clear_patch_cache() keeps the default instrument;
    // in the other order a patch from this test would survive into the next one.
    default_instrument() = nullptr;
    clear_patch_cache();
  }

  // With default options this is the same request as passing -1 for every option, which the cache
  // test relies on when it expects the same pointer from both. The final nullptr is the label that
  // would otherwise start the load message.
  Instrument* load(const std::string& name, const PatchOptions& o = {}) {
    return load_patch_file(name.c_str(), o.pan, o.amp, o.note, o.strip_loop, o.strip_envelope, o.strip_tail,
                           nullptr);
  }
  // Loads a one-sample patch and returns its sample (the test fails when it does not load).
  const Sample* load_one(const PatchSample& sample, const PatchOptions& o = {}) {
    // The counter gives every call a new file name. The cache looks patches up by name and
    // options, so a reused name could bring back the sample of an earlier case instead of the one
    // just written.
    Instrument* instrument = load(dir_.write("one-" + std::to_string(counter_++) + ".pat", PatchSpec{{sample}}), o);
    if (instrument == nullptr || instrument->sampleCount != 1) {
      ADD_FAILURE() << "the patch did not load";
      return nullptr;
    }
    // The pointer reaches into the loaded instrument, so it must not be used after
    // clear_patch_cache() has dropped that instrument.
    return &instrument->samples[0];
  }
  // Kind, level and the complete text must all match, so expected texts need their leading spaces,
  // dashes and file paths exactly as logged.
  bool saw(MessageKind kind, MessageLevel level, const std::string& text) {
    for (const auto& m : capture_->messages) {
      if (m.kind == kind && m.level == level && m.text == text) return true;
    }
    return false;
  }

  testing::ScopedSettings settings_;
  testing::ScopedOutputRate rate_;
  testing::ScopedCapture capture_;
  testing::ScratchDirectory dir_;
  int counter_ = 0;
};

TEST_F(PatchLoaderTest, PrefixAndVersionVariantsLoadAlike) {
  // One 8-bit and one 16-bit sample, so a header variant that shifts the reading position shows up
  // in the second sample as well as in the first.
  PatchSample eight;
  eight.modes = 0;  // 8-bit signed
  eight.points = {1, -2, 3, -4, 5};
  PatchSample sixteen = testing::ramp_sample(7);
  sixteen.sample_rate = 22050;

  struct Case {
    bool prefix;
    bool version_100;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "prefix " << c.prefix << " version 100 " << c.version_100);
    PatchSpec layout{{eight, sixteen}};
    layout.prefix = c.prefix;
    layout.version_100 = c.version_100;
    Instrument* instrument = load(dir_.write("variant" + std::to_string(counter_++), layout));
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(instrument->kind, kInstrumentPatch);
    ASSERT_EQ(instrument->sampleCount, 2);
    const Sample& a = instrument->samples[0];
    const Sample& b = instrument->samples[1];
    EXPECT_EQ(a.dataLength, 5 << 12);
    // 8-bit points are scaled by 256 to fill 16 bits: -4 becomes -1024 and 5 becomes 1280.
    EXPECT_EQ(std::vector<int16_t>(a.data, a.data + 5), (std::vector<int16_t>{256, -512, 768, -1024, 1280}));
    EXPECT_EQ(b.dataLength, 7 << 12);
    EXPECT_EQ(b.sampleRate, 22050);
    // The last of the seven ramp points is 16384 * 6 / 6, the full peak, so a sample cut short or
    // read from the wrong offset fails here.
    EXPECT_EQ(b.data[6], 16384);
    for (const Sample* s : {&a, &b}) {
      testing::expect_sample_invariant(*s);
      EXPECT_EQ(s->ownsData, 1);
      EXPECT_EQ(s->lowVelocity, 0);
      EXPECT_EQ(s->highVelocity, 127);
    }
  }
}

TEST_F(PatchLoaderTest, RejectsWhatIsNotAUsablePatch) {
  // The broken files start from a patch that is otherwise well formed, so each one can be refused
  // only for the single thing changed in it.
  std::vector<uint8_t> good = build_patch(PatchSpec{{testing::ramp_sample(4)}});
  std::vector<uint8_t> short_header(good.begin(), good.begin() + 200);
  std::vector<uint8_t> wrong_id = good;
  wrong_id[15] = '9';  // "ID#900002"
  PatchSpec two_instruments{{testing::ramp_sample(4)}};
  two_instruments.instrument_count = 2;
  PatchSpec three_layers{{testing::ramp_sample(4)}};
  three_layers.layer_count = 3;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;  // %s stands for the file's path
  } cases[] = {
      {"short", short_header, "%s: not an instrument"},
      {"wrong-id", wrong_id, "%s: not an instrument"},
      {"empty", {}, "%s: not an instrument"},
      {"instruments", build_patch(two_instruments), "Can't handle patches with 2 instruments"},
      {"layers", build_patch(three_layers), "Can't handle instruments with 3 layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write(c.name, c.bytes);
    EXPECT_EQ(load(path), nullptr);
    std::string expected = c.message;
    // Only the messages that name the file contain %s; the two about instrument and layer counts
    // are compared as they stand.
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_TRUE(saw(MessageKind::Error, MessageLevel::Normal, expected)) << expected;
  }
}

TEST_F(PatchLoaderTest, PlainNameComesBeforeTheExtension) {
  dir_.write("piano.pat", PatchSpec{{testing::ramp_sample(4)}});
  // No file is called plain "piano" here, so the loader has to fall back to "piano.pat".
  Instrument* piano = load(dir_.file("piano"));
  ASSERT_NE(piano, nullptr);
  EXPECT_EQ(piano->sampleCount, 1);

  // A plain name that exists but is no patch is refused; its ".pat" twin is not tried.
  dir_.write("drum", std::vector<uint8_t>(300, 'x'));
  // The twin is a valid patch, so a null result below can only mean that the loader stopped at the
  // plain name.
  dir_.write("drum.pat", PatchSpec{{testing::ramp_sample(4)}});
  EXPECT_EQ(load(dir_.file("drum")), nullptr);
  // The message text is passed as part of the file name, which yields the full path followed by
  // the text, just as the loader logs it.
  EXPECT_TRUE(saw(MessageKind::Error, MessageLevel::Normal, dir_.file("drum: not an instrument")));

  const std::string missing = dir_.file("missing");
  EXPECT_EQ(load(missing), nullptr);
  EXPECT_TRUE(saw(MessageKind::Error, MessageLevel::Normal, "Instrument `" + missing + "' can't be found."));
  // A null name is a plain failure and must not be dereferenced.
  EXPECT_EQ(load_patch_file(nullptr, -1, -1, -1, -1, -1, -1, nullptr), nullptr);
}

TEST_F(PatchLoaderTest, CacheKeysOnNameAndEveryOption) {
  // The cache keeps its own copy of the name: the caller's buffer may change.
  const std::string path = dir_.write("cached.pat", PatchSpec{{testing::ramp_sample(4)}});
  // A writable copy of the path, ended by a zero, which the test can overwrite after the load.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  Instrument* automatic = load_patch_file(name.data(), -1, -1, -1, -1, -1, -1, "Tonebank 0 1");
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Detail, "Tonebank 0 1: " + path));
  std::memset(name.data(), 'z', path.size());

  capture_->clear();
  // The first load carried a label and this one has none, yet the same instrument comes back: the
  // label shapes the message but is not part of the key.
  EXPECT_EQ(load(path), automatic);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, " * Cached"));
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Detail, "Loading instrument " + path));

  PatchOptions amp120;
  amp120.amp = 120;
  capture_->clear();
  Instrument* louder = load(path, amp120);
  ASSERT_NE(louder, nullptr);
  EXPECT_NE(louder, automatic);
  // A different amp is a different key, so the file is read again and the first instrument keeps
  // its own volume.
  EXPECT_FALSE(capture_->saw(" * Cached"));
  EXPECT_DOUBLE_EQ(louder->samples[0].volume, 1.2);
  EXPECT_EQ(load(path, amp120), louder);

  // Clearing keeps only the default instrument.
  default_instrument() = louder;
  clear_patch_cache();
  EXPECT_EQ(load(path, amp120), louder);
  // Reading the last ramp point shows that the sample data were kept along with the instrument,
  // and not just its pointer.
  EXPECT_EQ(louder->samples[0].data[3], 16384);
  capture_->clear();
  Instrument* reloaded = load(path);
  ASSERT_NE(reloaded, nullptr);
  // The message is checked instead of the address, because the allocator may hand the new
  // instrument the memory that was just freed.
  EXPECT_FALSE(capture_->saw(" * Cached"));
}

TEST_F(PatchLoaderTest, SampleDataBecomeSigned16Bit) {
  // Unsigned data are centred by taking away half the range, and 8-bit data are then multiplied by
  // 256: 0xFF becomes (255 - 128) * 256 = 32512 and 0x7F becomes -256. 16-bit data are stored low
  // byte first, so 0x34, 0x12 is 0x1234.
  struct Case {
    uint8_t modes;
    std::vector<uint8_t> raw;
    std::vector<int16_t> expected;
  } cases[] = {
      {MODE_UNSIGNED, {0x80, 0xFF, 0x00, 0x7F}, {0, 32512, -32768, -256}},
      {0, {0x7F, 0x80, 0x00, 0xFF}, {32512, -32768, 0, -256}},
      {MODE_16BIT | MODE_UNSIGNED, {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00}, {0, 32767, -32768}},
      {MODE_16BIT, {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12}, {-32768, 32767, 0x1234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "modes " << int{c.modes});
    PatchSample s;
    s.modes = c.modes;
    s.raw = c.raw;
    const Sample* sample = load_one(s);
    ASSERT_NE(sample, nullptr);
    // Counted in points, not bytes: the 16-bit rows hold two raw bytes for each expected value.
    const int32_t n = static_cast<int32_t>(c.expected.size());
    EXPECT_EQ(sample->dataLength, n << 12);
    EXPECT_EQ(std::vector<int16_t>(sample->data, sample->data + n), c.expected);
    testing::expect_sample_invariant(*sample);
  }
}

TEST_F(PatchLoaderTest, LoopPositionsBecome20Dot12) {
  PatchSample eight;
  eight.modes = MODE_LOOP;
  eight.points.assign(10, 1);
  eight.loop_start = 2;
  eight.loop_end = 8;
  eight.loop_start_fraction = 3;
  eight.loop_end_fraction = 15;
  PatchSample sixteen = eight;
  sixteen.modes = MODE_16BIT | MODE_LOOP;
  sixteen.loop_start = 4;  // bytes: points 2 and 8
  sixteen.loop_end = 16;
  for (const PatchSample& s : {eight, sixteen}) {
    const Sample* sample = load_one(s);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->dataLength, 10 << 12);
    // The file's fraction counts sixteenths of a point, so it moves up by 8 bits to fill the 12
    // fraction bits: 2 * 4096 + 3 * 256 = 8960.
    EXPECT_EQ(sample->loopStart, (2 << 12) | (3 << 8));
    EXPECT_EQ(sample->loopEnd, (8 << 12) | (15 << 8));
    EXPECT_TRUE(sample->modes & MODE_LOOP);
    // Neither input sets MODE_SUSTAIN; the loader adds it to a looping sample.
    EXPECT_TRUE(sample->modes & MODE_SUSTAIN);
  }
}

TEST_F(PatchLoaderTest, ReversedSampleKeepsAMirroredLoop) {
  PatchSample s;
  s.modes = MODE_LOOP | MODE_REVERSE;  // 8-bit
  // The values repeat every 100 points but start at 0 and end at 99, so the two ends tell the
  // playing direction.
  for (int32_t i = 0; i < 1000; ++i) s.points.push_back(i % 100);
  s.loop_start = 100;
  s.loop_end = 900;
  const Sample* sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->loopStart, 100 << 12);  // 1000 - 900
  EXPECT_EQ(sample->loopEnd, 900 << 12);    // 1000 - 100
  // The data themselves are turned round at load, so the reverse flag has to go; left set, it
  // would describe a reversal that has already been done.
  EXPECT_EQ(sample->modes & (MODE_LOOP | MODE_REVERSE), MODE_LOOP);
  // The last point written, 999 % 100 = 99, now comes first.
  EXPECT_EQ(sample->data[0], 99 * 256);
  EXPECT_EQ(sample->data[999], 0);
  EXPECT_EQ(sample->data[998], 1 * 256);
  EXPECT_TRUE(capture_->saw("Reverse loop in "));
  testing::expect_sample_invariant(*sample);
}

TEST_F(PatchLoaderTest, VolumeAndPanning) {
  // An amp of -1 derives the volume from the loudest point: 32768 / 16384 = 2.0. Silence gets 1.0,
  // since there is no peak to divide by. Other amps are percentages, so 120 gives 1.2, and 0 is a
  // real setting that mutes the sample.
  struct VolumeCase {
    int32_t amp;
    int32_t peak;
    double volume;
  } volumes[] = {{-1, 16384, 2.0}, {-1, -32768, 1.0}, {-1, 0, 1.0}, {120, 16384, 1.2}, {0, 100, 0.0}};
  for (const VolumeCase& c : volumes) {
    SCOPED_TRACE(::testing::Message() << "amp " << c.amp << " peak " << c.peak);
    PatchSample s;
    s.points = {0, c.peak / 2, c.peak, 0};
    PatchOptions o;
    o.amp = c.amp;
    const Sample* sample = load_one(s, o);
    ASSERT_NE(sample, nullptr);
    EXPECT_DOUBLE_EQ(sample->volume, c.volume);
  }

  // With pan -1 the balance of 0 to 15 is spread over the range as balance * 8 + 4, so 7 gives 60.
  // An explicit pan overrides it and is cut to seven bits: 200 becomes 72.
  struct PanCase {
    uint8_t balance;
    int32_t pan;
    int32_t panning;
  } pans[] = {{0, -1, 4}, {15, -1, 124}, {7, -1, 60}, {0, 100, 100}, {15, 200, 200 & 0x7F}};
  for (const PanCase& c : pans) {
    SCOPED_TRACE(::testing::Message() << "balance " << int{c.balance} << " pan " << c.pan);
    PatchSample s = testing::ramp_sample(3);
    s.balance = c.balance;
    PatchOptions o;
    o.pan = c.pan;
    const Sample* sample = load_one(s, o);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->panning, c.panning);
  }
}

TEST_F(PatchLoaderTest, EnvelopeRatesAndLevels) {
  // rate = ((44100 * r) / outputRate) * controlRatio << (fast decay ? 10 : 9), with
  // r = (b & 63) << (3 * (3 - (b >> 6))); computed in 64 bits and limited so the
  // engine's volume + rate stays inside int32.
  struct Case {
    // Traced for 0x94: the low six bits are 20 and the top two are 2, so r = 20 << 3 = 160, and
    // 160 * 44 << 9 = 3604480. For 0x3F the fast decay would give 1453326336, which is above the
    // limit, so the limit is expected instead.
    uint8_t byte;
    int32_t output_rate;
    int32_t control_ratio;
    bool fast_decay;
    int32_t expected;
  } cases[] = {
      {0x94, 44100, 44, false, 160 * 44 << 9},  // r = 20 << 3
      {0x94, 44100, 44, true, 160 * 44 << 10},
      {0x3F, 44100, 44, false, 726663168},  // r = 63 << 9
      {0x3F, 44100, 44, true, kEnvelopeRateLimit},
      {0x3F, 44100, 100, true, kEnvelopeRateLimit},  // -f -C 100 would overflow 32 bits
      {0xC5, 22050, 22, false, 10 * 22 << 9},        // r = 5, (44100 * 5) / 22050 = 10
      {0x00, 44100, 44, false, 0},
      {0x94, 44100, 0, false, 160 * 44 << 9},  // ratio not fixed yet: 44100 / 1000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "byte " << int{c.byte} << " rate " << c.output_rate << " -C "
                                      << c.control_ratio << " -f " << c.fast_decay);
    // The rate, ratio and decay must be in place before the load, because the loader turns the
    // envelope bytes into steps at that moment.
    rate_.set(c.output_rate);
    common::settings().control_ratio = c.control_ratio;
    common::settings().fast_decay = c.fast_decay;
    PatchSample s = testing::ramp_sample(3);
    s.envelope_rates = {c.byte, c.byte, c.byte, c.byte, c.byte, c.byte};
    s.envelope_offsets = {255, 200, 100, 50, 1, 0};
    const Sample* sample = load_one(s);
    ASSERT_NE(sample, nullptr);
    for (int32_t stage = 0; stage < 6; ++stage) EXPECT_EQ(sample->envelopeRate[stage], c.expected) << stage;
    // Levels are the offset bytes shifted by 22, which keeps even 255 inside int32.
    EXPECT_EQ(sample->envelopeLevel[0], 255 << 22);
    EXPECT_EQ(sample->envelopeLevel[4], 1 << 22);
  }
}

TEST_F(PatchLoaderTest, ModifiedReleaseReplacesTheLastThreeStages) {
  common::settings().release_modification = 3;  // -R 2: short release
  PatchSample s = testing::ramp_sample(3);
  // The last three stages get rates and offsets unlike the replacements, so values left over from
  // the file would be noticed.
  s.envelope_rates = {0x3F, 0x3F, 0x3F, 0x01, 0x01, 0x01};
  s.envelope_offsets = {250, 250, 250, 1, 1, 1};
  const Sample* sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  // Stage 2 still has the rate from the file, which shows that the replacement starts at stage 3.
  EXPECT_EQ(sample->envelopeRate[2], 726663168);
  const int32_t e6 = (0xE6 & 63) << 0;  // 0xE6 >> 6 = 3: no shift
  for (int32_t stage = 3; stage < 6; ++stage) EXPECT_EQ(sample->envelopeRate[stage], e6 * 44 << 9);
  EXPECT_EQ(sample->envelopeLevel[3], 0xC8 << 22);
  EXPECT_EQ(sample->envelopeLevel[4], 0x64 << 22);
  EXPECT_EQ(sample->envelopeLevel[5], 0x08 << 22);
}

TEST_F(PatchLoaderTest, TremoloAndVibratoSteps) {
  PatchSample s = testing::ramp_sample(3);
  s.tremolo_sweep = 10, s.tremolo_rate = 20, s.tremolo_depth = 30;
  s.vibrato_sweep = 10, s.vibrato_rate = 20, s.vibrato_depth = 40;
  const Sample* sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  // The integer division drops the remainder: 109576192 / 441000 gives 248, the sweep shown in the
  // debug message below.
  EXPECT_EQ(sample->tremoloSweepStep, 44 * 2490368 / (44100 * 10));
  EXPECT_EQ(sample->tremoloPhaseStep, 44 * 1024 * 20 * 32 / (44100 * 38));
  EXPECT_EQ(sample->tremoloDepth, 30);
  EXPECT_EQ(sample->vibratoControlRatio, 44100 * 38 / (20 * 64));
  // 1309 is the vibrato control ratio checked above. Its product with 2490368 is 3259891712, too
  // large for int32, so the expected value is worked out in double and cut to 7392.
  EXPECT_EQ(sample->vibratoSweepStep, static_cast<int32_t>(1309 * 2490368.0 / (10 * 44100.0)));
  EXPECT_EQ(sample->vibratoDepth, 40);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, " * tremolo: sweep 248, phase 17, depth 30"));

  // A rate or depth of zero turns the effect off.
  s.tremolo_depth = 0;
  s.vibrato_rate = 0;
  sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->tremoloPhaseStep, 0);
  EXPECT_EQ(sample->tremoloSweepStep, 0);
  EXPECT_EQ(sample->vibratoControlRatio, 0);
  EXPECT_EQ(sample->vibratoSweepStep, 0);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, " * no tremolo"));
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, " * no vibrato"));
}

TEST_F(PatchLoaderTest, ModeRules) {
  const std::array<uint8_t, 6> normal = {20, 20, 20, 20, 20, 20};
  const std::array<uint8_t, 6> fastest = {63, 63, 63, 63, 63, 63};
  // For the strip options 1 forces removal, 0 keeps the feature and -1 leaves the choice to the
  // loader's own rules. That is why the envelope survives in "strip loop" although the loop is
  // gone, while "no loop" loses it.
  struct Case {
    const char* what;
    uint8_t modes;
    int32_t strip_loop;
    int32_t strip_envelope;
    std::array<uint8_t, 6> rates;
    uint8_t last_offset;
    uint8_t expected;
    const char* note;  // expected info message, or none
  } cases[] = {
      {"loop gains sustain", MODE_LOOP | MODE_ENVELOPE, -1, -1, normal, 0,
       MODE_LOOP | MODE_SUSTAIN | MODE_ENVELOPE, nullptr},
      {"strip loop", MODE_LOOP | MODE_PINGPONG | MODE_ENVELOPE, 1, 0, normal, 0, MODE_ENVELOPE,
       " - Removing loop and/or sustain"},
      {"strip envelope", MODE_LOOP | MODE_ENVELOPE, -1, 1, normal, 0, MODE_LOOP | MODE_SUSTAIN,
       " - Removing envelope"},
      {"keep envelope", MODE_ENVELOPE | MODE_SUSTAIN, -1, 0, normal, 0, MODE_ENVELOPE | MODE_SUSTAIN, nullptr},
      {"no loop", MODE_ENVELOPE | MODE_SUSTAIN, -1, -1, normal, 0, 0,
       " - No loop, removing sustain and envelope"},
      {"fastest rates", MODE_LOOP | MODE_ENVELOPE, -1, -1, fastest, 0, MODE_LOOP | MODE_SUSTAIN,
       " - Weirdness, removing envelope"},
      {"last offset above 99", MODE_LOOP | MODE_ENVELOPE, -1, -1, normal, 100, MODE_LOOP | MODE_SUSTAIN,
       " - Weirdness, removing envelope"},
      {"ping-pong without sustain", MODE_PINGPONG | MODE_ENVELOPE, -1, -1, normal, 0, MODE_PINGPONG,
       " - No sustain, removing envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchSample s = testing::ramp_sample(8);
    s.modes = MODE_16BIT | c.modes;
    // Byte positions in 16-bit data: points 1 to 6 of the 8, so the loop is valid and no repair
    // interferes with the flags.
    s.loop_start = 2;
    s.loop_end = 12;
    s.envelope_rates = c.rates;
    s.envelope_offsets[5] = c.last_offset;
    PatchOptions o;
    o.strip_loop = c.strip_loop;
    o.strip_envelope = c.strip_envelope;
    // Several rows expect the same note, so without clearing, a message from an earlier row could
    // satisfy a later one.
    capture_->clear();
    const Sample* sample = load_one(s, o);
    ASSERT_NE(sample, nullptr);
    // All the flags are compared at once, so a flag wrongly kept fails just like one wrongly
    // removed.
    EXPECT_EQ(sample->modes, MODE_16BIT | c.expected);
    if (c.note != nullptr) {
      EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, c.note));
    }
  }
}

TEST_F(PatchLoaderTest, FixedNoteAndStrippedTail) {
  PatchSample s = testing::ramp_sample(100);
  // The loop also keeps this fixed-note sample from being pre-resampled, so its length can still
  // be compared in the file's own points.
  s.modes = MODE_16BIT | MODE_LOOP;
  s.loop_start = 20;
  s.loop_end = 120;  // point 60
  PatchOptions o;
  o.note = 60;
  o.strip_tail = 1;
  const Sample* sample = load_one(s, o);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->fixedNote, 60);
  // Nothing after the loop end is kept: 40 of the 100 points go, and the loop now ends exactly
  // where the data end.
  EXPECT_EQ(sample->dataLength, 60 << 12);
  EXPECT_EQ(sample->loopEnd, 60 << 12);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Debug, " - Stripping tail"));

  // The same sample under default options keeps its tail and has no fixed note, so both changes
  // above came from the options.
  sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->fixedNote, 0);
  EXPECT_EQ(sample->dataLength, 100 << 12);
}

TEST_F(PatchLoaderTest, EmptyPatchIsCached) {
  const std::string path = dir_.write("empty.pat", PatchSpec{});
  Instrument* empty = load(path);
  ASSERT_NE(empty, nullptr);
  // A patch without samples is a valid result, distinct from the null returned for a failure, and
  // so it can be cached like any other.
  EXPECT_EQ(empty->sampleCount, 0);
  EXPECT_EQ(load(path), empty);
}

// Each row is a file that would break the engine's assumptions if loaded as written.
TEST_F(PatchLoaderTest, HostileSamplesAreRefusedOrRepaired) {
  // Ten points more than a 20.12 position can address: 524287 << 12 is 2147479552, and one more
  // point would overflow int32.
  const int32_t too_many = kMaxSamplePoints + 10;
  PatchSample base;
  base.modes = MODE_LOOP;  // 8-bit
  base.points.assign(100, 5);
  base.loop_start = 10;
  base.loop_end = 90;

  struct Case {
    const char* what;
    PatchSample sample;
    bool loads;
    std::string message;  // a message that must appear, or empty
    // Loop positions are in 20.12 and points is a plain count. The loop values are compared only
    // when loops is true.
    int32_t loop_start = 0, loop_end = 0, points = 0;  // when it loads
    bool loops = true;
    std::string absent = "";  // a part of a message that must not appear, or empty
  };
  std::vector<Case> cases;
  {
    Case c{"loop end past the data", base, true, "the loop of sample 0 reaches past its data, clamped"};
    c.sample.loop_end = 5000;
    c.loop_start = 10 << 12, c.loop_end = 100 << 12, c.points = 100;
    cases.push_back(c);
  }
  {
    Case c{"reversed with both loop points past the data", base, true, "reaches past its data"};
    c.sample.modes |= MODE_REVERSE;
    // Mirrored without clamping, the start would become 100 - 4000 = -3900, a position before the
    // data.
    c.sample.loop_start = 3000;
    c.sample.loop_end = 4000;
    c.points = 100;
    c.loops = false;  // both clamp to the end: an empty loop, never negative
    cases.push_back(c);
  }
  {
    Case c{"loop start after loop end", base, true, "sample 0 has an empty loop, it plays unlooped"};
    c.sample.loop_start = 60;
    c.sample.loop_end = 40;
    c.points = 100;
    c.loops = false;
    cases.push_back(c);
  }
  {
    Case c{"loop ends in its fraction past the data", base, true, ""};
    c.sample.loop_end = 100;
    // Point 100 is the end of the data, and 8 sixteenths put the loop end half a point beyond it:
    // 411648 against a length of 409600. Clamping whole points alone would miss this.
    c.sample.loop_end_fraction = 8;
    c.loop_start = 10 << 12, c.loop_end = 100 << 12, c.points = 100;
    cases.push_back(c);
  }
  {
    Case c{"sample rate 0", base, false, "sample 0 has an invalid sample rate of 0 Hz"};
    c.sample.sample_rate = 0;
    cases.push_back(c);
  }
  {
    Case c{"root frequency 0", base, false, "sample 0 has an invalid root frequency of 0"};
    c.sample.root_freq = 0;
    cases.push_back(c);
  }
  {
    Case c{"negative root frequency", base, false, "sample 0 has an invalid root frequency of -5"};
    c.sample.root_freq = -5;
    cases.push_back(c);
  }
  {
    // The file holds the 100 bytes and the next sample's 102; the length it claims, and
    // no word of keeping a first part of points it does not hold.
    Case c{"length beyond the file", base, false, "Too small this patch length: 202 < 4294967295"};
    c.sample.data_length = 0xFFFFFFFFu;
    c.absent = "too long";
    cases.push_back(c);
  }
  {
    Case c{"more points than 20.12 holds", base, true, "sample 0 is too long, only its first 524287 points are kept"};
    c.sample.points.assign(too_many, 7);
    c.sample.loop_start = 100;
    // One byte is one point here, so the loop ends with the full data and has to be pulled back to
    // the shortened length.
    c.sample.loop_end = too_many;
    c.loop_start = 100 << 12, c.loop_end = kMaxSamplePoints << 12, c.points = kMaxSamplePoints;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_->clear();
    PatchSpec layout{{c.sample, testing::ramp_sample(3)}};  // a sample after it must still be found
    Instrument* instrument = load(dir_.write("hostile" + std::to_string(counter_++), layout));
    if (!c.message.empty()) {
      EXPECT_TRUE(capture_->saw(c.message)) << c.message;
    }
    // Checks every captured message, since an unwanted text could appear beside the expected one.
    if (!c.absent.empty()) {
      for (const auto& m : capture_->messages) EXPECT_EQ(m.text.find(c.absent), std::string::npos) << m.text;
    }
    if (!c.loads) {
      // One unusable sample refuses the whole patch, although the second sample is sound.
      EXPECT_EQ(instrument, nullptr);
      continue;
    }
    ASSERT_NE(instrument, nullptr);
    ASSERT_EQ(instrument->sampleCount, 2);
    const Sample& s = instrument->samples[0];
    testing::expect_sample_invariant(s);
    testing::expect_sample_invariant(instrument->samples[1]);
    // The last ramp value of the second sample is right only if the loader stepped over all the
    // data of the first, including points it did not keep.
    EXPECT_EQ(instrument->samples[1].data[2], 16384);
    EXPECT_EQ(s.dataLength, c.points << 12);
    EXPECT_EQ((s.modes & MODE_LOOP) != 0, c.loops);
    if (c.loops) {
      EXPECT_EQ(s.loopStart, c.loop_start);
      EXPECT_EQ(s.loopEnd, c.loop_end);
    }
  }
}

TEST_F(PatchLoaderTest, ReadErrorInALaterSampleLoadsNothing) {
  std::vector<uint8_t> bytes = build_patch(PatchSpec{{testing::ramp_sample(50), testing::ramp_sample(50)}});
  // The last sample holds 50 points of two bytes, so cutting 10 bytes leaves 90 of its 100, while
  // the first sample stays complete.
  bytes.resize(bytes.size() - 10);
  const std::string path = dir_.write("truncated.pat", bytes);
  EXPECT_EQ(load(path), nullptr);
  EXPECT_TRUE(saw(MessageKind::Error, MessageLevel::Normal, "Too small this patch length: 90 < 100"));
  EXPECT_TRUE(saw(MessageKind::Error, MessageLevel::Normal, "Error reading sample 1"));
  // Nothing was cached: the next attempt reads the file again.
  capture_->clear();
  // The refusal alone would not prove a fresh read, hence the check for the cache message after
  // it.
  EXPECT_EQ(load(path), nullptr);
  EXPECT_FALSE(capture_->saw(" * Cached"));
}

TEST_F(PatchLoaderTest, AntialiasingRunsForFastSamples) {
  common::settings().antialiasing = true;
  // Half the sample's rate, which puts the cutoff at 50 percent and the test signal well above it.
  rate_.set(22050);
  PatchSample s;
  for (int32_t i = 0; i < 64; ++i) s.points.push_back(i % 2 ? 8000 : -8000);  // at the Nyquist frequency
  const Sample* sample = load_one(s);
  ASSERT_NE(sample, nullptr);
  EXPECT_TRUE(saw(MessageKind::Info, MessageLevel::Detail, "Antialiasing: cutoff=50.000000%"));
  // A point in the middle has neighbours on both sides for the filter. Less than a tenth of the
  // original 8000 may remain.
  EXPECT_LT(std::abs(sample->data[32]), 800);
  // The volume is compensated after the filter, from the filtered peak.
  EXPECT_GT(sample->volume, 32768.0 / 8000);
}

}  // namespace
}  // namespace melvanor::instruments
