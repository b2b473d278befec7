// Modules built with ModuleWriter: their headers, samples and patterns read into the
// event list (in ticks, 24 to a beat, 6 to a row at first) and, through read_song,
// into the final array.
#include "midi/ModuleReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SongTestSupport.h"
#include "fixtures/Deflate.h"
#include "fixtures/ModuleWriter.h"
#include "instruments/Instrument.h"
#include "instruments/ToneBank.h"
#include "midi/EventList.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"
#include "support/TempDir.h"

namespace melvanor::midi {
namespace {

using testing::ModulePattern;
using testing::ModuleSpec;
using testing::ScopedCapture;
using testing::ScopedRate;

constexpr int kC4 = 428;    // note 60
constexpr int kCs4 = 404;   // note 61
constexpr int kC2 = 1712;   // note 36

std::string module_name() { return testing::fresh_song_name("module") + ".mod"; }

// A module whose sample 1 is a short looped square wave and sample 2 a plain one.
ModuleSpec two_samples(int channels = 4, const char* signature = "M.K.") {
  ModuleSpec m;
  m.channels = channels;
  m.signature = signature;
  std::vector<int8_t> square(64);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 16 < 8 ? 100 : -100;
  m.samples.push_back({"square", square, {}, 0, 64, 0, 8});
  m.samples.push_back(testing::module_sample("plain", std::vector<int8_t>(100, 50)));
  return m;
}

struct ModuleEvents {
  ModuleReadResult result = kNotAModule;
  std::vector<MidiEvent> events;  // in ticks, the sentinel left out
};

// read_module alone, into a fresh event list.
ModuleEvents read_ticks(const ModuleSpec& m) {
  const std::vector<uint8_t> bytes = testing::build_module(m);
  const std::string name = module_name();
  SongInfo* info = find_or_create_song_info(name.c_str());
  set_current_song_info(info);
  read_state().file_name = info->fileName;
  io::UrlPtr url = io::open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
  list_init();
  ModuleEvents r;
  r.result = read_module(*url, 701);
  for (const EventNode* n = first_event_node()->next; n != nullptr; n = n->next) r.events.push_back(n->event);
  release_event_list();
  io::close_url(url);
  return r;
}

std::vector<MidiEvent> of_type(const std::vector<MidiEvent>& events, std::initializer_list<int> types,
                               int channel = -1) {
  std::vector<MidiEvent> out;
  for (const MidiEvent& e : testing::only(events, types)) {
    if (channel < 0 || e.channel == channel) out.push_back(e);
  }
  return out;
}

class ModuleReaderTest : public ::testing::Test {
 protected:
  void TearDown() override { instruments::free_special_patches(-1); }
  ScopedRate rate_{44100};
  ScopedCapture capture_;
};

TEST_F(ModuleReaderTest, NamesThatMarkAModule) {
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {
      {"song.mod", 701},        {"SONG.MOD", 701},        {"tune.Mod.GZ", 701},
      {"mod.intro", 701},       {"MOD.intro", 701},       {"songs.zip#mod.intro", 701},
      {"dir/mod.intro", 701},   {"Mod.intro", 0},         {"song.mid", 0},
      {"modern.mid", 0},        {"song.mod.bz2", 0},      {"mod.d/song.mid", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(module_type(c.name), c.type) << c.name;
}

TEST_F(ModuleReaderTest, PeriodsGiveNotesAndFinePitch) {
  const struct {
    int32_t period;
    int32_t note;
    int32_t fine;
  } cases[] = {
      {428, 60, 0},  {1712, 36, 0}, {50, -1, 0},    {1713, -1, 0}, {55, -1, 0},
      {56, 95, 0},   // the last entry: no later entry lies below it
      {57, 94, 192}, {1700, 36, 32}, {416, 60, 128}, {60, 94, 0},
  };
  for (const auto& c : cases) {
    const PeriodNote pn = period_note(c.period);
    EXPECT_EQ(pn.note, c.note) << c.period;
    if (c.note >= 0) {
      EXPECT_EQ(pn.fine, c.fine) << c.period;
    }
  }
}

TEST_F(ModuleReaderTest, HeaderSamplesAndChannelSetUp) {
  ModuleSpec m = two_samples();
  m.title = "Twenty character tun";  // fills the field: no NUL follows it
  m.samples[1].name = std::string("plain\x01") + std::string(30, 'x');
  m.samples[1].volume = 90;  // counts as 64
  m.samples[0].finetune = 0x0F;
  m.pattern(0).cell(0, 0) = {kC4, 1};
  const testing::ReadSong song = testing::read_bytes(testing::build_module(m), module_name());
  ASSERT_TRUE(song.ok);
  const SongInfo* info = current_song_info();
  EXPECT_EQ(info->fileType, 701);
  EXPECT_EQ(info->format, 0);
  EXPECT_EQ(info->divisions, 24);
  EXPECT_STREQ(info->title, "Twenty character tun");

  const ModuleEvents r = read_ticks(m);
  ASSERT_EQ(r.result, kModuleRead);
  std::vector<MidiEvent> expected = {{0, ME_TEMPO, 0x00, 0x07, 0x53}, {0, ME_TEMPO, 0x00, 0x07, 0x53}};
  for (uint8_t c = 0; c < 4; ++c) {
    const std::vector<MidiEvent> setup = {{0, ME_SET_PATCH, c, 1, 0},    {0, ME_PAN, c, uint8_t(c % 2 ? 127 : 0), 0},
                                          {0, ME_MONO, c, 0, 0},         {0, ME_RPN_LSB, c, 0, 0},
                                          {0, ME_RPN_MSB, c, 0, 0},      {0, ME_DATA_ENTRY_MSB, c, 60, 0}};
    expected.insert(expected.end(), setup.begin(), setup.end());
  }
  expected.push_back({0, ME_NOTEON, 0, 60, 127});
  ASSERT_GE(r.events.size(), expected.size());
  EXPECT_EQ(std::vector<MidiEvent>(r.events.begin(), r.events.begin() + expected.size()), expected);

  const instruments::SpecialPatch* square = instruments::special_patch(1);
  ASSERT_NE(square, nullptr);
  EXPECT_STREQ(square->name, "square");
  ASSERT_EQ(square->instrument.sampleCount, 1);
  const instruments::Sample& s = square->instrument.samples[0];
  EXPECT_EQ(s.dataLength, 64 << 12);
  EXPECT_EQ(s.loopStart, 0);
  EXPECT_EQ(s.loopEnd, 16 << 12);
  EXPECT_EQ(s.modes & instruments::MODE_LOOP, instruments::MODE_LOOP);
  EXPECT_EQ(s.data[0], 100 * 256);
  EXPECT_EQ(s.data[8], -100 * 256);
  EXPECT_EQ(s.data[64], 0);  // the extra zero sample
  EXPECT_EQ(s.sampleRate, 133814);
  EXPECT_EQ(s.rootFreq, instruments::note_frequency[108]);
  EXPECT_EQ(s.highFreq, 2147483647);
  // The 22 bytes of the name, made printable.
  const instruments::SpecialPatch* plain = instruments::special_patch(2);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name, (std::string("plain.") + std::string(16, 'x')).c_str());
  EXPECT_EQ(instruments::special_patch(3), nullptr);
  EXPECT_TRUE(capture_->saw("MOD Sample 0 (square):len=64 ls=0 le=16 tune=-1 v=64"));
  EXPECT_TRUE(capture_->saw("MOD Sample 1 (plain.xxxxxxxxxxxxxxxx):len=100 ls=0 le=2 tune=0 v=64"));
}

TEST_F(ModuleReaderTest, EverySignatureSetsItsChannelCount) {
  const struct {
    const char* id;
    int channels;
  } cases[] = {{"M.K.", 4}, {"M!K!", 4}, {"FLT4", 4}, {"FLT8", 8},  {"4CHN", 4},  {"6CHN", 6},
               {"8CHN", 8}, {"CD81", 8}, {"OKTA", 8}, {"16CN", 16}, {"32CN", 32}, {"    ", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ModuleSpec m = two_samples(c.channels, c.id);
    for (int ch = 0; ch < c.channels; ++ch) m.pattern(0).cell(ch, ch) = {kC4, 1};
    const ModuleEvents r = read_ticks(m);
    ASSERT_EQ(r.result, kModuleRead);
    const std::vector<MidiEvent> notes = of_type(r.events, {ME_NOTEON});
    ASSERT_EQ(notes.size(), static_cast<size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(notes[ch].channel, ch);
      EXPECT_EQ(notes[ch].time, 6 * ch);
    }
  }
}

TEST_F(ModuleReaderTest, FilesNamedLikeModulesThatAreNoneGoOnToTheOtherReaders) {
  testing::SmfBuilder smf(0, 480);
  smf.track().note_on(0, 0, 64, 100).note_off(480, 0, 64);
  // Read from a stream that cannot seek: the module reader's bytes are replayed.
  const std::vector<uint8_t> smf_bytes = smf.bytes();
  const std::string raw(smf_bytes.begin(), smf_bytes.end());
  const std::string packed = testing::deflate_raw(raw);
  io::UrlPtr memory = io::open_memory_url(packed.data(), static_cast<int64_t>(packed.size()), false);
  io::UrlPtr inflated = io::open_inflate_url(std::move(memory), -1);
  ASSERT_FALSE(io::url_can_seek(*inflated));
  int32_t count = 0, total = 0;
  const std::string name = testing::fresh_song_name("midi") + ".mod.gz";
  MidiEvent* events = read_song(*inflated, name.c_str(), count, total);
  io::close_url(inflated);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(current_song_info()->fileType, kFileTypeSmf);
  EXPECT_EQ(testing::only(std::vector<MidiEvent>(events, events + count), {ME_NOTEON}).size(), 1u);
  common::guarded_free(events);

  // An unknown signature, and a file shorter than a module header.
  ModuleSpec unknown = two_samples();
  unknown.signature = "ABCD";
  for (const ModuleSpec& m : {unknown, [] {
         ModuleSpec s = two_samples();
         s.truncate = 1000;
         return s;
       }()}) {
    capture_->clear();
    EXPECT_FALSE(testing::read_bytes(testing::build_module(m), module_name()).ok);
    EXPECT_TRUE(capture_->saw("Not a MIDI file!"));
  }
}

TEST_F(ModuleReaderTest, FileSystemHeaderBeforeTheModuleIsSkipped) {
  ModuleSpec m = two_samples();
  m.prefix = true;
  m.pattern(0).cell(0, 0) = {kC4, 1};
  const ModuleEvents r = read_ticks(m);
  ASSERT_EQ(r.result, kModuleRead);
  EXPECT_EQ(of_type(r.events, {ME_NOTEON}).size(), 1u);
  ASSERT_NE(instruments::special_patch(1), nullptr);
  EXPECT_EQ(instruments::special_patch(1)->instrument.samples[0].data[0], 100 * 256);
  // A module whose title is empty (first byte 0) is read where it stands.
  m.prefix = false;
  m.title = "";
  EXPECT_EQ(read_ticks(m).result, kModuleRead);
}

TEST_F(ModuleReaderTest, ShortPatternDataFailsTheSong) {
  ModuleSpec m = two_samples();
  m.orders = {0, 1};
  m.truncate = 1084 + 1024 + 500;  // the second pattern is cut
  EXPECT_EQ(read_ticks(m).result, kModuleFailed);
  EXPECT_FALSE(testing::read_bytes(testing::build_module(m), module_name()).ok);
  EXPECT_TRUE(capture_->saw("The module's patterns are cut short."));
}

// Rows last `speed` ticks: 6 at first.
TEST_F(ModuleReaderTest, SpeedAndTempo) {
  const struct {
    int parameter;
    int second_note;  // tick of the note in row 1
    std::vector<MidiEvent> tempos;  // after the two at the start
  } cases[] = {
      {3, 3, {}},
      {31, 31, {}},
      {150, 6, {{0, ME_TEMPO, 0x80, 0x06, 0x1A}}},  // 400000 us a beat
      {125, 6, {}},                                  // the tempo in force
      {0, 6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    ModuleSpec m = two_samples();
    m.pattern(0).cell(0, 0) = {kC4, 1, 15, c.parameter};
    m.pattern(0).cell(1, 0) = {kCs4, 1};
    const ModuleEvents r = read_ticks(m);
    const std::vector<MidiEvent> notes = of_type(r.events, {ME_NOTEON});
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].time, c.second_note);
    const std::vector<MidiEvent> tempos = of_type(r.events, {ME_TEMPO});
    EXPECT_EQ(std::vector<MidiEvent>(tempos.begin() + 2, tempos.end()), c.tempos);
  }
}

// Pattern 0 has notes in row 0 on channels 0 (with the effect) and 1; pattern 1 in rows
// 0 and 32 on channel 2. A jump or break ends its row: channel 1 is not read then.
TEST_F(ModuleReaderTest, BreaksAndJumpsChangeTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> orders;
    int effect, parameter;
    std::vector<int> note_ticks;
  };
  const Case cases[] = {
      {"break to row 32", {0, 1}, 13, 0x32, {0, 6}},
      {"break past row 63 goes to row 0", {0, 1}, 13, 0x70, {0, 6, 6 + 32 * 6}},
      {"jump forward skips a position", {0, 0, 1}, 11, 2, {0, 6, 6 + 32 * 6}},
      // Two backward jumps are followed; the third is not, and the row goes on.
      {"endless backward jump", {0, 1}, 11, 0, {0, 6, 12, 12, 12 + 64 * 6, 12 + 96 * 6}},
      {"jump beyond the song length", {0, 1}, 11, 2, {0, 0, 64 * 6, 96 * 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleSpec m = two_samples();
    m.orders = c.orders;
    m.pattern(0).cell(0, 0) = {kC4, 1, c.effect, c.parameter};
    m.pattern(0).cell(0, 1) = {kC2, 2};
    m.pattern(1).cell(0, 2) = {kC4, 1};
    m.pattern(1).cell(32, 2) = {kCs4, 1};
    std::vector<int> ticks;
    for (const MidiEvent& e : of_type(read_ticks(m).events, {ME_NOTEON})) ticks.push_back(e.time);
    EXPECT_EQ(ticks, c.note_ticks);
  }
}

// The song ends when the longest sounding sample would have played out: its length
// in bytes x trunc(261626 / the note's frequency) x 0.000119568 s, x 100 ticks.
TEST_F(ModuleReaderTest, AllNotesOffAfterTheEstimatedRingOut) {
  const struct {
    const char* what;
    uint8_t song_length;
    int period;
    int end;  // of the last row, ticks
    int ring_out;
  } cases[] = {
      {"note 60", 1, kC4, 64 * 6, 11},             // 1000 x 1 x 0.000119568 s = 0.1196 s
      {"note 36", 1, kC2, 64 * 6, 47},             // 1000 x 4 x ... = 0.478 s
      {"note 61", 1, kCs4, 64 * 6, 0},             // 261626 / 277183 truncates to 0
      // A length above the 128 orders plays them all and no more.
      {"song length 200", 200, kC2, 128 * 64 * 6, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleSpec m;
    m.samples.push_back(testing::module_sample("long", std::vector<int8_t>(1000, 20)));
    m.orders.assign(128, 0);
    m.song_length = c.song_length;
    m.pattern(0).cell(0, 1) = {c.period, 1};
    const ModuleEvents r = read_ticks(m);
    EXPECT_EQ(of_type(r.events, {ME_NOTEON}).size(), static_cast<size_t>(c.song_length > 128 ? 128 : 1));
    const std::vector<MidiEvent> off = of_type(r.events, {ME_ALL_NOTES_OFF});
    ASSERT_EQ(off.size(), 4u);
    for (const MidiEvent& e : off) EXPECT_EQ(e.time, c.end + c.ring_out);
    EXPECT_EQ(r.events.back().type, ME_ALL_NOTES_OFF);
  }
}

// Channel 0 row by row: fine pitch as bend (60 semitones over the wheel's range), tone
// portamento relative to the sounding note, periods and samples that give no note.
TEST_F(ModuleReaderTest, NotesBendsAndTonePortamento) {
  ModuleSpec m = two_samples();
  ModulePattern& p = m.pattern(0);
  p.cell(0, 0) = {1700, 1};      // note 36, 32/256 above
  p.cell(1, 0) = {kC4, 0};       // the sample stays
  p.cell(2, 0) = {kCs4, 0, 3, 8};  // glide up to 404 by 8 a tick
  p.cell(3, 0) = {0, 0, 3, 0};   // goes on: already there
  p.cell(4, 0) = {50, 0};        // no note
  p.cell(5, 0) = {kC4, 0, 3, 4};  // portamento without a sounding note: a plain note
  p.cell(6, 0) = {kC4, 20};      // sample 20 has no data: the note stops
  p.cell(7, 0) = {kC4, 40};      // no sample 40
  const std::vector<MidiEvent> expected = {
      {0, ME_NOTEON, 0, 36, 127},   {0, ME_PITCHWHEEL, 0, 17, 64},   // 32 x 32 / 60 = 17 above 8192
      {6, ME_NOTEOFF, 0, 36, 0},    {6, ME_NOTEON, 0, 60, 127},      {6, ME_PITCHWHEEL, 0, 0, 64},
      {12, ME_PITCHWHEEL, 0, 90, 64},  // period 412: 170/256 above 60
      {14, ME_PITCHWHEEL, 0, 8, 65},   // 404: one semitone above the note that sounds
      {24, ME_NOTEOFF, 0, 60, 0},   {30, ME_NOTEON, 0, 60, 127},     {30, ME_PITCHWHEEL, 0, 0, 64},
      {36, ME_NOTEOFF, 0, 60, 0},
  };
  EXPECT_EQ(of_type(read_ticks(m).events, {ME_NOTEON, ME_NOTEOFF, ME_PITCHWHEEL}, 0), expected);
}

// Expression is twice the volume (at most 127); slides act once at the row and once
// per tick of each step (2 + 2 + 2 at speed 6).
TEST_F(ModuleReaderTest, VolumesBecomeExpression) {
  ModuleSpec m = two_samples();
  m.samples[1].volume = 32;
  ModulePattern& p = m.pattern(0);
  p.cell(0, 0) = {kC4, 2};
  p.cell(1, 0) = {0, 0, 12, 0x40};  // full volume
  p.cell(2, 0) = {0, 0, 12, 0x20};
  p.cell(3, 0) = {0, 0, 10, 0x20};  // up by 2
  p.cell(4, 0) = {0, 0, 10, 0x0F};  // down by 15, not below 0
  p.cell(5, 0) = {0, 1};            // sample 1 brings its volume, 64
  p.cell(6, 0) = {0, 0, 12, 0x7F};  // counts as 64: nothing to send
  const std::vector<MidiEvent> expected = {
      {0, ME_EXPRESSION, 0, 64, 0},  {6, ME_EXPRESSION, 0, 127, 0}, {12, ME_EXPRESSION, 0, 64, 0},
      {18, ME_EXPRESSION, 0, 68, 0}, {18, ME_EXPRESSION, 0, 76, 0}, {20, ME_EXPRESSION, 0, 84, 0},
      {22, ME_EXPRESSION, 0, 92, 0}, {24, ME_EXPRESSION, 0, 62, 0}, {24, ME_EXPRESSION, 0, 2, 0},
      {26, ME_EXPRESSION, 0, 0, 0},  {30, ME_EXPRESSION, 0, 127, 0},
  };
  EXPECT_EQ(of_type(read_ticks(m).events, {ME_EXPRESSION}), expected);
}

// The start offset belongs to the patch, so it is sent whenever the patch's offset is
// not the one the note's channel wants, also for a channel that never asked for one.
TEST_F(ModuleReaderTest, SampleOffsetsFollowThePatch) {
  ModuleSpec m = two_samples();
  ModulePattern& p = m.pattern(0);
  p.cell(0, 0) = {kC4, 1, 9, 4};  // start at 1024
  p.cell(0, 1) = {kC4, 1};        // channel 1 wants 0
  p.cell(1, 0) = {kC4, 1};        // channel 0 keeps its offset
  p.cell(2, 0) = {kC4, 2};        // another sample: the offset starts again at 0
  p.cell(3, 0) = {kC4, 1};        // set-patch puts the patch back to 0
  const std::vector<MidiEvent> expected = {
      {0, ME_PATCH_OFFS, 1, 0, 4},  {0, ME_PATCH_OFFS, 1, 0, 0}, {6, ME_PATCH_OFFS, 1, 0, 4},
      {12, ME_SET_PATCH, 0, 2, 0},  {18, ME_SET_PATCH, 0, 1, 0},
  };
  std::vector<MidiEvent> got = of_type(read_ticks(m).events, {ME_PATCH_OFFS, ME_SET_PATCH});
  got.erase(got.begin(), got.begin() + 4);  // the set-patch events at time 0
  EXPECT_EQ(got, expected);
}

TEST_F(ModuleReaderTest, EffectsWithoutAnEventAreReported) {
  for (int effect : {1, 2, 4, 5, 6, 7, 8, 14}) {
    ModuleSpec m = two_samples();
    m.pattern(0).cell(3, 2) = {kC4, 1, effect, 0x12};
    capture_->clear();
    const ModuleEvents r = read_ticks(m);
    EXPECT_EQ(of_type(r.events, {ME_NOTEON}).size(), 1u);
    char text[64];
    std::snprintf(text, sizeof text, "Effect V2 0x%02x 0x12 period=428 (Ignored)", effect);
    EXPECT_TRUE(capture_->saw(text)) << text;
  }
}

TEST_F(ModuleReaderTest, SampleLoopsStayInsideTheData) {
  const struct {
    uint16_t start_words, length_words;
    bool loops;
    int32_t start, end;  // points
    const char* warning;
  } cases[] = {
      {0, 1, false, 0, 2, nullptr},  // a loop length of 2 bytes marks no loop
      {0, 2, true, 0, 4, nullptr},
      {8, 40, true, 16, 64, "the loop of MOD sample 0 reaches past its data; clamped"},
      {31, 2, true, 62, 64, "the loop of MOD sample 0 reaches past its data; clamped"},
      {40, 8, false, 64, 64, "MOD sample 0 has an empty loop; it plays once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_words) + " " + std::to_string(c.length_words));
    ModuleSpec m = two_samples();
    m.samples[0].loop_start_words = c.start_words;
    m.samples[0].loop_length_words = c.length_words;
    capture_->clear();
    ASSERT_EQ(read_ticks(m).result, kModuleRead);
    const instruments::Sample& s = instruments::special_patch(1)->instrument.samples[0];
    EXPECT_EQ((s.modes & instruments::MODE_LOOP) != 0, c.loops);
    if (c.loops) {
      EXPECT_EQ(s.loopStart, c.start << 12);
      EXPECT_EQ(s.loopEnd, c.end << 12);
    }
    EXPECT_LE(s.loopEnd, s.dataLength);
    if (c.warning != nullptr) {
      EXPECT_TRUE(capture_->saw(c.warning));
    }
  }
}

TEST_F(ModuleReaderTest, MissingSampleDataPlaysAsSilence) {
  ModuleSpec m = two_samples();
  m.samples.push_back(testing::module_sample("gone", std::vector<int8_t>(10, 7)));
  // The second sample ends after 30 of its 100 points, the third has none.
  m.truncate = testing::build_module(m).size() - 10 - 70;
  ASSERT_EQ(read_ticks(m).result, kModuleRead);
  const instruments::Sample& plain = instruments::special_patch(2)->instrument.samples[0];
  EXPECT_EQ(plain.dataLength, 100 << 12);
  EXPECT_EQ(plain.data[29], 50 * 256);
  for (int i = 30; i <= 100; ++i) EXPECT_EQ(plain.data[i], 0) << i;
  EXPECT_TRUE(capture_->saw("MOD sample 1 lacks 70 of its 100 bytes; they play as silence"));
  EXPECT_TRUE(capture_->saw("MOD sample 2 lacks 10 of its 10 bytes; they play as silence"));
  ASSERT_NE(instruments::special_patch(3), nullptr);
  EXPECT_EQ(instruments::special_patch(3)->instrument.samples[0].data[0], 0);
}

TEST_F(ModuleReaderTest, TitleScanTakesTheFirstTwentyBytes) {
  testing::TempDir dir("module");
  ModuleSpec m = two_samples();
  m.title = "Scanned module title";
  const std::vector<uint8_t> bytes = testing::build_module(m);
  const std::string path = dir.write(module_name(), std::string(bytes.begin(), bytes.end()));
  EXPECT_STREQ(scan_song_title(path.c_str()), "Scanned module title");
  EXPECT_EQ(find_song_info(path.c_str())->format, 0);
}

}  // namespace
}  // namespace melvanor::midi
