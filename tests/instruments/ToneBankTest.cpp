// Tone banks and drum sets: preloading with its messages and bank-0 fallback, loading
// on first use, choosing the samples of a note, unloading, maps and altassign groups.
#include "instruments/ToneBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "common/Memory.h"
#include "instruments/InstrumentTestSupport.h"
#include "instruments/PatchLoader.h"

namespace melvanor::instruments {
namespace {

using common::MessageKind;
using common::MessageLevel;
using testing::PatchSample;
using testing::PatchSpec;

// A heap instrument as a SoundFont or module loader would build it; the samples carry
// only the fields sample selection reads.
struct SampleRange {
  // Frequencies are in thousandths of a hertz: 523251 is the C at 523.251 Hz.
  int32_t low_freq, high_freq, root_freq;
  // The default range takes in every MIDI velocity, so a test states velocities only when they
  // matter.
  uint8_t low_velocity = 0, high_velocity = 127;
  // With 0 the sample follows the key that is played.
  int8_t fixed_note = 0;
};
// The caller owns the result. It must reach free_instrument, or sit in a slot until
// unload_instruments runs; clearing default_instrument() does not free it.
Instrument* make_instrument(int32_t kind, const std::vector<SampleRange>& ranges) {
  auto* instrument = new Instrument;
  instrument->kind = kind;
  instrument->sampleCount = static_cast<int32_t>(ranges.size());
  instrument->samples = new Sample[ranges.size()];
  for (size_t i = 0; i < ranges.size(); ++i) {
    Sample& s = instrument->samples[i];
    s.lowFreq = ranges[i].low_freq;
    s.highFreq = ranges[i].high_freq;
    s.rootFreq = ranges[i].root_freq;
    s.lowVelocity = ranges[i].low_velocity;
    s.highVelocity = ranges[i].high_velocity;
    s.fixedNote = ranges[i].fixed_note;
    s.sampleRate = 44100;
    // The block comes from guarded_alloc and is flagged as owned by the sample, so it goes away
    // together with the instrument.
    s.data = static_cast<int16_t*>(common::guarded_alloc(2 * sizeof(int16_t)));
    s.data[0] = s.data[1] = 0;
    // Lengths are fixed-point with kFractionBits fraction bits. This is one sample long, although
    // two are stored.
    s.dataLength = 1 << kFractionBits;
    s.ownsData = 1;
  }
  return instrument;
}

// Gives each test empty banks, a scratch directory for patch files and captured messages. The
// banks, the default instrument, the patch cache and the special patches are global, so tests
// should reach slots through slot() or assign(), which record them for the clean-up.
class ToneBankTest : public ::testing::Test {
 protected:
  ToneBankTest() : rate_(44100) {
    common::settings().control_ratio = 44;
    progbase() = 0;
  }
  // The slots are emptied first. The default pointer is dropped before the patch cache is cleared,
  // since it may point to an instrument the cache holds. All this runs before the members are
  // destroyed, so settings, output rate and capture are still in place.
  ~ToneBankTest() override {
    reset_slots();
    default_instrument() = nullptr;
    clear_patch_cache();
    free_special_patches(-1);
    progbase() = 0;
  }

  // Unloads everything and gives every slot the test touched its empty state again.
  void reset_slots() {
    // This has to come before the slots are overwritten, because their instrument pointers are
    // needed to free what they hold.
    unload_instruments();
    for (ProgramSlot* s : touched_) {
      // Slot names are heap copies made by assign(). A slot used twice is listed twice, but by the
      // second round it holds the default ProgramSlot and no longer the freed name.
      common::guarded_free(s->name);
      *s = ProgramSlot{};
    }
    touched_.clear();
  }

  // Creates the bank if needed and records the slot for reset_slots. It is also called for banks
  // that exist already and relies on their other slots being kept.
  ProgramSlot& slot(bool is_drum, int32_t bank, int32_t program) {
    create_tone_bank(is_drum, bank);
    ProgramSlot& s = tone_bank(is_drum, bank)->slots[program];
    touched_.push_back(&s);
    return s;
  }
  // Replaces the name by a heap copy, freeing the old one. The returned reference lets a test set
  // one more field in the same statement, mostly the pending mark.
  ProgramSlot& assign(bool is_drum, int32_t bank, int32_t program, const std::string& file) {
    ProgramSlot& s = slot(is_drum, bank, program);
    common::guarded_free(s.name);
    s.name = common::guarded_strdup(file.c_str());
    return s;
  }
  std::string patch(const std::string& name, const PatchSpec& layout) { return dir_.write(name, layout); }
  // Loop points in a patch file count bytes. With 16-bit data, 20 to 180 means points 10 to 90 of
  // the 100. The loop and envelope flags are set so that tests can see whether loading keeps or
  // strips them.
  std::string looping_patch(const std::string& name) {
    PatchSample s = testing::ramp_sample(100);
    s.modes = MODE_16BIT | MODE_LOOP | MODE_ENVELOPE;
    s.loop_start = 20;
    s.loop_end = 180;
    s.envelope_rates = {20, 20, 20, 20, 20, 20};
    return patch(name, PatchSpec{{s}});
  }
  // Wants the whole text, not a part of it, and returns the first match or null. The pointer is
  // into the captured list, so use it before more messages arrive or the list is cleared.
  const testing::CapturedMessage* find(const std::string& text) {
    for (const auto& m : capture_->messages) {
      if (m.text == text) return &m;
    }
    return nullptr;
  }

  // Members are built before the constructor body runs, so the settings guard is already there
  // when control_ratio is changed.
  testing::ScopedSettings settings_;
  testing::ScopedOutputRate rate_;
  testing::ScopedCapture capture_;
  testing::ScratchDirectory dir_;
  std::vector<ProgramSlot*> touched_;
};

TEST_F(ToneBankTest, UnmappedProgramIsReportedAndFallsBackToBankZero) {
  const std::string piano = looping_patch("piano.pat");
  struct Case {
    bool drum;
    int32_t bank;
    // The base is added to the number a user sees, which is the program in a tone bank but the set
    // in a drum bank. With base 1, program 25 is shown as 26 and drum bank 3 as set 4, while drum
    // key 25 stays 25.
    int32_t base;
    const char* text;
    MessageLevel level;
  } cases[] = {
      {false, 8, 0, "No instrument mapped to tone bank 8, program 25", MessageLevel::Verbose},
      {false, 8, 1, "No instrument mapped to tone bank 8, program 26", MessageLevel::Verbose},
      {true, 3, 1, "No instrument mapped to drum set 4, program 25", MessageLevel::Verbose},
      {false, 0, 0, "No instrument mapped to tone bank 0, program 25 - this instrument will not be heard",
       MessageLevel::Normal},
      {true, 0, 1, "No instrument mapped to drum set 1, program 25 - this instrument will not be heard",
       MessageLevel::Normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    capture_->clear();
    progbase() = c.base;
    // Bank 0 gets a file only when it serves as the fallback. In the cases for bank 0 itself
    // nothing is left to fall back on, hence the louder message level.
    if (c.bank != 0) assign(c.drum, 0, 25, piano);
    slot(c.drum, c.bank, 25).instrument = LOAD_PENDING;

    // The unmapped slot counts as one failure even when bank 0 can stand in for it.
    EXPECT_EQ(load_pending_instruments(false), 1);
    const testing::CapturedMessage* m = find(c.text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MessageKind::Warning);
    EXPECT_EQ(m->level, c.level);

    if (c.bank != 0) {
      // Bank 0 was marked and, visited last, loaded in the same pass.
      Instrument* fallback = tone_bank(c.drum, 0)->slots[25].instrument;
      ASSERT_NE(fallback, nullptr);
      ASSERT_NE(fallback, LOAD_PENDING);
      EXPECT_EQ(instrument_for_program(c.drum, c.bank, 25), fallback);
      // The slot shares the fallback's pointer instead of holding a copy, so unloading must not
      // free it a second time.
      EXPECT_EQ(tone_bank(c.drum, c.bank)->slots[25].instrument, fallback);
    } else {
      EXPECT_EQ(tone_bank(c.drum, 0)->slots[25].instrument, nullptr);
    }
    // Without this the next case would find the bank-0 slot already filled.
    reset_slots();
  }
}

TEST_F(ToneBankTest, NamedSlotThatFailsIsAnError) {
  // With base 1, program 1 is reported as 2 and drum bank 0 as set 1; the drum key 36 is not
  // shifted.
  progbase() = 1;
  assign(false, 0, 1, "nowhere.pat").instrument = LOAD_PENDING;
  assign(true, 0, 36, "nothing.pat").instrument = LOAD_PENDING;
  EXPECT_EQ(load_pending_instruments(false), 2);
  for (const char* text : {"Couldn't load instrument nowhere.pat (tone bank 0, program 2)",
                           "Couldn't load instrument nothing.pat (drum set 1, program 36)"}) {
    const testing::CapturedMessage* m = find(text);
    ASSERT_NE(m, nullptr) << text;
    EXPECT_EQ(m->kind, MessageKind::Error);
  }
  // A failed load also removes the pending mark, so the slot is plainly empty and not still
  // waiting.
  EXPECT_EQ(tone_bank(false, 0)->slots[1].instrument, nullptr);
}

TEST_F(ToneBankTest, PollingStopsAtAnEndingCommand) {
  const std::string piano = looping_patch("piano.pat");
  assign(false, 0, 1, piano).instrument = LOAD_PENDING;
  assign(false, 0, 2, piano).instrument = LOAD_PENDING;
  assign(false, 5, 2, piano).instrument = LOAD_PENDING;  // bank 5 comes first
  // The volume command does not end the pass, but the next one does. By then bank 5 has been
  // loaded and bank 0 has not been reached.
  capture_->commands = {{common::CmdChangeVolume, 5}, {common::CmdNext, 0}};

  int32_t command = -1;
  // Being interrupted is not a failure, so the count is 0 and the command reports why the pass
  // ended.
  EXPECT_EQ(load_pending_instruments(true, &command), 0);
  EXPECT_EQ(command, common::CmdNext);
  EXPECT_NE(tone_bank(false, 5)->slots[2].instrument, LOAD_PENDING);
  EXPECT_NE(tone_bank(false, 5)->slots[2].instrument, nullptr);
  EXPECT_EQ(tone_bank(false, 0)->slots[1].instrument, LOAD_PENDING);
  EXPECT_EQ(tone_bank(false, 0)->slots[2].instrument, LOAD_PENDING);

  // Only marks are cleared. The instrument that bank 5 has loaded stays.
  clear_pending_marks();
  EXPECT_EQ(tone_bank(false, 0)->slots[1].instrument, nullptr);
  EXPECT_NE(tone_bank(false, 5)->slots[2].instrument, nullptr);

  // Without an ending command everything loads.
  tone_bank(false, 0)->slots[1].instrument = LOAD_PENDING;
  EXPECT_EQ(load_pending_instruments(true, &command), 0);
  // The earlier CmdNext must be overwritten, since the caller passes the same variable again.
  EXPECT_EQ(command, common::CmdNone);
  EXPECT_NE(tone_bank(false, 0)->slots[1].instrument, nullptr);
}

TEST_F(ToneBankTest, DrumPlaysItsFixedNote) {
  progbase() = 1;
  assign(true, 0, 40, looping_patch("snare.pat")).instrument = LOAD_PENDING;
  NoteRequest request;
  request.drum = true;
  request.note = 40;
  request.velocity = 100;
  // The array needs room for kMaxNoteChoices entries, as many as one call can fill.
  NoteChoice choices[kMaxNoteChoices];
  // The slot is still only marked here, so this call also loads the patch.
  ASSERT_EQ(select_note_samples(request, choices), 1);
  EXPECT_EQ(choices[0].frequency, note_frequency[40]);
  EXPECT_NE(find("Drumset 1 40(E): " + dir_.file("snare.pat")), nullptr);
  // Drums lose loop and envelope unless the slot says otherwise.
  EXPECT_EQ(choices[0].sample->modes & (MODE_LOOP | MODE_ENVELOPE), 0);
  EXPECT_EQ(choices[0].sample->fixedNote, 40);

  // A slot note other than the key: every key of the slot sounds at that note.
  assign(true, 0, 41, looping_patch("tom.pat")).note = 52;
  // The assign() above set the note, so the pending mark needs a statement of its own.
  tone_bank(true, 0)->slots[41].instrument = LOAD_PENDING;
  // Key 70 of the XG drum map is led to slot 41, whose note is 52. The expected frequency
  // therefore belongs neither to the key nor to the slot number.
  set_instrument_map(kMapXgDrum, 0, 70, 0, 41);
  request.note = 70;
  request.map_id = kMapXgDrum;
  ASSERT_EQ(select_note_samples(request, choices), 1);
  EXPECT_EQ(choices[0].frequency, note_frequency[52]);

  // A fixed note outside 0..127 (from a SoundFont) is clamped like a melodic one.
  slot(true, 0, 60).instrument = make_instrument(kInstrumentSoundFont, {{0, 1 << 30, 1000, 0, 127, -5}});
  request.note = 60;
  // The request is reused, so the map must be switched off again for key 60 to reach slot 60.
  request.map_id = kMapNone;
  ASSERT_EQ(select_note_samples(request, choices), 1);
  // The fixed note -5 is raised to 0.
  EXPECT_EQ(choices[0].frequency, note_frequency[0]);
}

TEST_F(ToneBankTest, MelodicNotesChooseLayersOrTheNearestRoot) {
  const int32_t c4 = note_frequency[60], c5 = note_frequency[72];
  // Layers 0 to 2 start at note 48 and reach up to note 60 or 72; layer 2 also wants velocity 64
  // or more. Layer 3 holds exactly note 72, which works only because both ends of a range are
  // inclusive.
  Instrument* layered = make_instrument(kInstrumentSoundFont, {
                                                                  {note_frequency[48], c4, 200000},
                                                                  {note_frequency[48], c5, 300000},
                                                                  {note_frequency[48], c5, 400000, 64, 127},
                                                                  {c5, c5, 523251},
                                                              });
  default_instrument() = layered;
  struct Case {
    int32_t note;
    int32_t velocity;
    int32_t key_shift;
    std::vector<int32_t> chosen;  // sample indices
  } cases[] = {
      {55, 40, 0, {0, 1}},      // two layers hold the key
      {55, 100, 0, {0, 1, 2}},  // a velocity layer joins
      {66, 100, 0, {1, 2}},
      {72, 10, 0, {1, 3}},
      {30, 100, 0, {0}},        // below every range: nearest root is 200000
      {100, 100, 0, {3}},       // above: nearest is 523251
      {60, 10, 12, {1, 3}},     // key shift applies to the note
      {126, 10, 100, {3}},      // and is clamped to 127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "note " << c.note << " velocity " << c.velocity);
    NoteRequest request;
    // Program -1 selects the default instrument, so these cases need no bank.
    request.program = -1;
    request.note = c.note;
    request.velocity = c.velocity;
    request.key_shift = c.key_shift;
    NoteChoice choices[kMaxNoteChoices];
    const int32_t n = select_note_samples(request, choices);
    std::vector<int32_t> chosen;
    for (int32_t i = 0; i < n; ++i) {
      // The choices point into the instrument's own sample array, so the difference of the
      // pointers is the sample's index.
      chosen.push_back(static_cast<int32_t>(choices[i].sample - layered->samples));
      EXPECT_EQ(choices[i].frequency, note_frequency[std::clamp(c.note + c.key_shift, 0, 127)]);
    }
    EXPECT_EQ(chosen, c.chosen);
  }
  // The pointer is dropped before the instrument is freed, so the global never refers to released
  // memory.
  default_instrument() = nullptr;
  free_instrument(layered);

  // More than 32 layers: the first 32 in array order.
  std::vector<SampleRange> many(40, SampleRange{0, 1 << 30, 1000});
  many[0].high_freq = 1;  // the first one does not hold the key
  Instrument* crowded = make_instrument(kInstrumentSoundFont, many);
  default_instrument() = crowded;
  NoteRequest request;
  request.program = -1;
  request.note = 60;
  NoteChoice choices[kMaxNoteChoices];
  // Samples 1 to 39 hold the key, 39 in all. The first 32 of them are indexes 1 to 32, which the
  // next two checks confirm.
  ASSERT_EQ(select_note_samples(request, choices), kMaxNoteChoices);
  EXPECT_EQ(choices[0].sample, &crowded->samples[1]);
  EXPECT_EQ(choices[31].sample, &crowded->samples[32]);
  default_instrument() = nullptr;
  free_instrument(crowded);
}

TEST_F(ToneBankTest, SpecialPatchesAndMissingInstruments) {
  NoteRequest request;
  request.special_patch = 5;
  request.note = 60;
  NoteChoice choices[kMaxNoteChoices];
  // A patch that is not installed gives no choices and a verbose warning, not an error.
  EXPECT_EQ(select_note_samples(request, choices), 0);
  const testing::CapturedMessage* m = find("Strange: Special patch 5 is not installed");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, MessageKind::Warning);
  EXPECT_EQ(m->level, MessageLevel::Verbose);

  Instrument* samples = make_instrument(2, {{0, 1000000, 500000}, {1000001, 1 << 30, 800000}});
  auto* special = new SpecialPatch;
  // The structure is copied as it stands, so both objects share the sample array for a moment.
  // That is why plain delete is used below: free_instrument would also release the samples the
  // special patch now owns.
  special->instrument = *samples;
  special->name = common::guarded_strdup("module sample");
  delete samples;  // the records moved into the special patch
  special_patch(5) = special;
  request.note = 84;  // 1046502: the second sample
  ASSERT_EQ(select_note_samples(request, choices), 1);
  EXPECT_EQ(choices[0].sample, &special->instrument.samples[1]);
  // Frees the patch with its samples and its name, and leaves the entry null.
  free_special_patches(5);
  EXPECT_EQ(special_patch(5), nullptr);

  // Nothing to play: no default instrument, an empty patch, an empty slot.
  request = NoteRequest{};
  request.program = -1;
  EXPECT_EQ(select_note_samples(request, choices), 0);
  // A patch without samples loads successfully, so the selection itself has to cope with an
  // instrument that has nothing to choose.
  ASSERT_EQ(load_default_instrument(patch("empty.pat", PatchSpec{}).c_str()), 0);
  EXPECT_EQ(select_note_samples(request, choices), 0);
  request.program = 7;
  EXPECT_EQ(select_note_samples(request, choices), 0);
}

TEST_F(ToneBankTest, DefaultInstrumentServesProgramMinusOne) {
  const std::string first = looping_patch("first.pat");
  const std::string second = looping_patch("second.pat");
  EXPECT_EQ(load_default_instrument((dir_.file("absent.pat")).c_str()), -1);
  EXPECT_EQ(default_instrument(), nullptr);

  // A value other than -1 is put in first, so that the check below can only pass if loading resets
  // every entry.
  common::settings().default_program.fill(3);
  ASSERT_EQ(load_default_instrument(first.c_str()), 0);
  Instrument* installed = default_instrument();
  ASSERT_NE(installed, nullptr);
  for (int32_t program : common::settings().default_program) EXPECT_EQ(program, -1);
  // The default's options keep loop and envelope.
  EXPECT_TRUE(installed->samples[0].modes & MODE_LOOP);

  // Loading the same file again hands back the same instrument, still intact.
  ASSERT_EQ(load_default_instrument(first.c_str()), 0);
  EXPECT_EQ(default_instrument(), installed);
  // Reads the last of the 100 points to show that the data was not released when the same file was
  // loaded again.
  EXPECT_EQ(installed->samples[0].data[99], 16384);

  ASSERT_EQ(load_default_instrument(second.c_str()), 0);
  EXPECT_NE(default_instrument(), installed);
  EXPECT_EQ(load_default_instrument((dir_.file("absent.pat")).c_str()), -1);
  // Taken after the failed load, so the checks below concern whatever default that failure left in
  // place.
  Instrument* current = default_instrument();

  // Unloading keeps the default instrument playable.
  unload_instruments();
  EXPECT_EQ(default_instrument(), current);
  NoteRequest request;
  request.program = -1;
  request.note = 60;
  NoteChoice choices[kMaxNoteChoices];
  ASSERT_EQ(select_note_samples(request, choices), 1);
  EXPECT_EQ(choices[0].sample->data[99], 16384);
}

TEST_F(ToneBankTest, UnloadFreesEachSoundFontInstrumentOnce) {
  Instrument* font = make_instrument(kInstrumentSoundFont, {{0, 1 << 30, 1000}});
  slot(false, 0, 3).instrument = font;
  slot(false, 9, 3).instrument = font;  // a fallback copy
  slot(true, 0, 3).instrument = make_instrument(kInstrumentSoundFont, {{0, 1 << 30, 1000}});
  slot(false, 9, 4).instrument = LOAD_PENDING;
  assign(false, 0, 5, looping_patch("kept.pat")).instrument = LOAD_PENDING;
  // Loads the marked patch, so that unloading also meets an instrument read from a file beside
  // those built here.
  ASSERT_NE(instrument_for_program(false, 0, 5), nullptr);

  unload_instruments();  // the sanitizers catch a double free
  // All kinds of slot must end up null: the shared pointer in both banks, the drum, the mark that
  // was never loaded and the patch from a file.
  for (auto [drum, bank, program] : {std::tuple{false, 0, 3}, {false, 9, 3}, {true, 0, 3}, {false, 9, 4},
                                     {false, 0, 5}}) {
    EXPECT_EQ(tone_bank(drum, bank)->slots[program].instrument, nullptr);
  }
}

TEST_F(ToneBankTest, InstrumentForProgramUsesBankZeroForMissingBanks) {
  const std::string organ = looping_patch("organ.pat");
  assign(false, 0, 19, organ).instrument = LOAD_PENDING;
  // The test means something only if bank 77 does not exist yet.
  ASSERT_EQ(tone_bank(false, 77), nullptr);
  Instrument* loaded = instrument_for_program(false, 77, 19);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(find("Tonebank 0 19: " + organ), nullptr);
  EXPECT_EQ(instrument_for_program(false, 0, 19), loaded);
  // Programs end at 127, so 128 finds nothing. A bank number out of range is treated like a
  // missing bank and leads to bank 0.
  EXPECT_EQ(instrument_for_program(false, 0, 128), nullptr);
  EXPECT_EQ(instrument_for_program(false, 300, 19), loaded);
}

TEST_F(ToneBankTest, InstrumentMaps) {
  // Map 2 ("sc88"): bank 0 has a table, bank 16 has its own.
  set_instrument_map(kMapSc88, 0, 10, 8, 11);
  set_instrument_map(kMapSc88, 16, 10, 16, 12);
  struct Case {
    int32_t map, bank, program;
    // The result is 1 when the bank's own table was used, 2 when the lookup went to bank 0
    // instead, and 0 when nothing applied. The last case shows that 2 can also come back with bank
    // and program unchanged.
    int32_t result, new_bank, new_program;
  } cases[] = {
      {kMapNone, 16, 10, 0, 16, 10},
      {kMapSc88, 16, 10, 1, 16, 12},
      {kMapSc88, 16, 11, 1, 16, 11},  // an untouched entry maps to itself
      {kMapSc88, 5, 10, 2, 8, 11},    // bank 0's table
      {kMapSc88, 0, 10, 1, 8, 11},
      {kMapSc88Pro, 0, 10, 0, 0, 10},  // no table at all
      {kMapSc88Pro, 5, 10, 2, 5, 10},
  };
  for (const Case& c : cases) {
    // The function rewrites both arguments, so it works on copies and the case keeps its inputs
    // for the failure text.
    int32_t bank = c.bank, program = c.program;
    EXPECT_EQ(map_instrument(c.map, bank, program), c.result) << c.map << " " << c.bank << " " << c.program;
    EXPECT_EQ(bank, c.new_bank);
    EXPECT_EQ(program, c.new_program);
  }
  EXPECT_STREQ(instrument_map_name(kMapXgSfx126), "xgsfx126");
  EXPECT_EQ(instrument_map_id("sc88prodrum"), kMapSc88ProDrum);
  EXPECT_EQ(instrument_map_id("XG"), kMapNone);
}

// Lists a group's notes in rising order. The bits lie in 32-bit words: note 42 is bit 10 of word
// 1.
std::vector<int32_t> notes_of(const AltAssign* group) {
  std::vector<int32_t> notes;
  for (int32_t n = 0; n < 128; ++n) {
    if (group->bits[n >> 5] & (1u << (n & 31))) notes.push_back(n);
  }
  return notes;
}

// Both ends are included, so range(57, 60) holds four notes.
std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> r;
  for (int32_t n = from; n <= to; ++n) r.push_back(n);
  return r;
}

// An open end reaches to 127 or down to 0, reversed bounds are swapped, and a range past 127 is
// cut there. Separate items join into one group.
TEST(AltAssignTest, ItemForms) {
  struct Case {
    std::vector<std::string> items;
    std::vector<int32_t> notes;
  } cases[] = {
      {{"42", "44", "46"}, {42, 44, 46}},
      {{"35-"}, range(35, 127)},
      {{"-50"}, range(0, 50)},
      {{"60-57"}, range(57, 60)},
      {{"120-200", "1"}, {1, 120, 121, 122, 123, 124, 125, 126, 127}},
      {{"clear", "70"}, {70}},
  };
  for (const Case& c : cases) {
    std::vector<char*> items;
    // The parser takes plain char pointers, so these point into the strings of the case, which
    // stay alive through the call.
    for (const std::string& item : c.items) items.push_back(const_cast<char*>(item.c_str()));
    AltAssign* list = parse_altassign(nullptr, items.data(), static_cast<int32_t>(items.size()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(notes_of(list), c.notes) << c.items[0];
    EXPECT_EQ(list->next, nullptr);
    char clear[] = "clear";
    char* only_clear[] = {clear};
    // "clear" as the only item drops the list and returns null, which also serves as the clean-up
    // for this case.
    EXPECT_EQ(parse_altassign(list, only_clear, 1), nullptr);
  }
}

TEST(AltAssignTest, GroupsStackNewestFirst) {
  char a[] = "36", b[] = "38", c[] = "38", d[] = "40";
  char* first[] = {a, b};
  char* second[] = {c, d};
  AltAssign* list = parse_altassign(nullptr, first, 2);
  EXPECT_EQ(parse_altassign(list, first, 0), list);  // no items: unchanged
  list = parse_altassign(list, second, 2);
  // Note 38 is in both groups. New groups go to the front of the list, so the search meets the
  // second one first.
  EXPECT_EQ(find_altassign(list, 38), list);  // the newest group holding 38
  // Note 36 is only in the older group, so the search has to go on past the head.
  EXPECT_EQ(find_altassign(list, 36), list->next);
  EXPECT_EQ(find_altassign(list, 37), nullptr);
  // The notes 0 to 127 fill words 0 to 3. 128 would fall into word 4, so it must be refused before
  // the bits are read.
  EXPECT_EQ(find_altassign(list, 128), nullptr);
  char clear[] = "clear";
  char* only_clear[] = {clear};
  EXPECT_EQ(parse_altassign(list, only_clear, 1), nullptr);
}

}  // namespace
}  // namespace melvanor::instruments
