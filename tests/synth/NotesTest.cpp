// Notes, pitch and voice allocation, driven by events and measured from the output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instruments/ToneBank.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Render.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using common::InterfaceEvent;

// A looped 441 Hz sine (period 100 samples) whose root is 441 Hz: note 69 plays 440 Hz.
class NotesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The root is given in thousandths of a hertz, so 441000 means 441 Hz. Looping all 1000
    // samples wraps after ten whole periods, which keeps the wave continuous and its measured
    // frequency steady.
    instruments::Sample s = make_sample(sine_wave(1000, 100), 441000);
    set_loop(s, 0, 1000);
    install(false, 0, 0, {s});
  }
  // The table holds thousandths of a hertz, the same unit as a sample's root.
  double note_frequency_hz(int32_t note) { return instruments::note_frequency[note] / 1000.0; }
};

struct PitchCase {
  const char* name;
  std::vector<MidiEvent> setup;  // at time 0, before the note
  int32_t note;
  double expected;  // Hz
};

TEST_F(NotesTest, PitchFollowsKeyBendAndTuning) {
  // Wheel bytes 127, 127 make 127 * 128 + 127 = 16383, which is 8191 above the centre of 8192.
  // Full bend therefore stops just short of the 12 semitones.
  const double octave_bend = 440.0 * std::pow(2.0, 8191.0 / 8192.0);
  // Tuning and key shift values are centred on 64: coarse 76 and shift 52 are +12 and -12
  // semitones, and fine 96 is 32/64 of a semitone. In the null RPN case the sensitivity stays at
  // its default of 2, so the same full bend gives barely two semitones instead of an octave.
  const std::vector<PitchCase> cases = {
      {"key", {}, 69, 440.0},
      {"octave key", {}, 81, 880.0},
      {"bend up, sensitivity 12",
       {ev(0, ME_RPN_MSB, 0, 0), ev(0, ME_RPN_LSB, 0, 0), ev(0, ME_DATA_ENTRY_MSB, 0, 12), ev(0, ME_PITCHWHEEL, 0, 127, 127)},
       69, octave_bend},
      {"bend down, default sensitivity 2", {ev(0, ME_PITCHWHEEL, 0, 0, 0)}, 69, 440.0 * std::pow(2.0, -2.0 / 12)},
      {"coarse tuning +12", {ev(0, ME_RPN_MSB, 0, 0), ev(0, ME_RPN_LSB, 0, 2), ev(0, ME_DATA_ENTRY_MSB, 0, 76)}, 69, 880.0},
      {"fine tuning +1/2 semitone",
       {ev(0, ME_RPN_MSB, 0, 0), ev(0, ME_RPN_LSB, 0, 1), ev(0, ME_DATA_ENTRY_MSB, 0, 96)},
       69, 440.0 * std::pow(2.0, 0.5 / 12)},
      {"channel key shift -12", {ev(0, ME_KEYSHIFT, 0, 52)}, 69, 220.0},
      // After the null RPN, data entry is ignored until the parameters are reset.
      {"null RPN blocks data entry",
       {ev(0, ME_RPN_MSB, 0, 127), ev(0, ME_RPN_LSB, 0, 127), ev(0, ME_DATA_ENTRY_MSB, 0, 5), ev(0, ME_RPN_MSB, 0, 0),
        ev(0, ME_RPN_LSB, 0, 0), ev(0, ME_DATA_ENTRY_MSB, 0, 12), ev(0, ME_PITCHWHEEL, 0, 127, 127)},
       69, 440.0 * std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12)},
      {"reset after the null RPN",
       {ev(0, ME_RPN_MSB, 0, 127), ev(0, ME_RPN_LSB, 0, 127), ev(0, ME_DATA_ENTRY_MSB, 0, 5), ev(0, ME_RESET, 0, 1),
        ev(0, ME_RPN_MSB, 0, 0), ev(0, ME_RPN_LSB, 0, 0), ev(0, ME_DATA_ENTRY_MSB, 0, 12), ev(0, ME_PITCHWHEEL, 0, 127, 127)},
       69, octave_bend},
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Controllers and tuning outlast a note, so each case rebuilds the fixture. Calling TearDown
    // first keeps the calls paired with the ones the framework makes around the test body.
    TearDown();
    SetUp();
    play(c.setup);
    play({ev(0, ME_NOTEON, 0, static_cast<uint8_t>(c.note), 100)});
    const std::vector<double> left = channel_of(finish(kRate), 0);
    // The first 4410 samples are skipped so that the attack does not count. The tolerance of 0.1 %
    // is under two cents, far finer than the half semitone of the smallest tuning case.
    EXPECT_NEAR(measure_frequency(left, 4410, left.size()), c.expected, c.expected * 0.001);
  }
}

TEST_F(NotesTest, PortamentoGlidesFrom60To64AndEndsThere) {
  // A long non-looping sine; portamento time MSB 89 gives steps of 10/256 semitone
  // every 456 samples (1024 / 10 -> 103 steps, about 47000 samples). Note 60 is
  // silenced so that only the glide sounds.
  install(false, 0, 1, {make_sample(sine_wave(3 * kRate, 100), 441000)});
  // At time 1000 the order matters: note 60 is cut first, then note 64 starts and glides from it.
  // If 60 kept sounding, the mix of two pitches would spoil the frequency measurement.
  play({ev(0, ME_PROGRAM, 0, 1), ev(0, ME_PORTAMENTO_TIME, 0, 0, 89), ev(0, ME_PORTAMENTO, 0, 127),
        ev(0, ME_NOTEON, 0, 60, 100), ev(1000, ME_ALL_SOUNDS_OFF, 0), ev(1000, ME_NOTEON, 0, 64, 100)});
  const std::vector<double> left = channel_of(finish(1000 + 2 * kRate), 0);
  const double played64 = note_frequency_hz(64);
  // Mean pitch of the first ten steps: 1024 - 55 (1/256 semitone) below note 64.
  const double first = measure_frequency(left, 1000, 1000 + 4560);
  // 969 / 3072 is the distance in octaves, as an octave has 12 * 256 = 3072 units. The 55 is the
  // mean of 10, 20, ... 100, so the first step is already taken when the note starts.
  EXPECT_NEAR(first, played64 * std::pow(2.0, -969.0 / 3072.0), first * 0.005);
  double previous = first;
  // Each window spans ten steps of 456 samples. The last ends after 90 steps, when 900 of the 1024
  // units are covered, so even that one must still lie below the target.
  for (int32_t start = 1000 + 4560; start + 4560 <= 1000 + 41040; start += 4560) {
    const double f = measure_frequency(left, start, start + 4560);
    EXPECT_GT(f, previous) << "at " << start;
    EXPECT_LT(f, played64);
    previous = f;
  }
  // The glide is over after 103 * 456 = 46968 samples, so a window starting at 50000 sees only the
  // final pitch.
  EXPECT_NEAR(measure_frequency(left, 1000 + 50000, 1000 + 90000), played64, played64 * 0.001);
}

TEST_F(NotesTest, VibratoModulatesAtTheSampleRate) {
  // 200 samples per vibrato step, 64 steps a cycle: a period of 12800 samples; depth
  // 64 swings the pitch by a semitone each way.
  instruments::Sample s = make_sample(sine_wave(1000, 100), 441000);
  set_loop(s, 0, 1000);
  s.vibratoControlRatio = 200;
  s.vibratoDepth = 64;
  install(false, 0, 2, {s});
  play({ev(0, ME_PROGRAM, 0, 2), ev(0, ME_NOTEON, 0, 69, 100)});
  const std::vector<double> left = channel_of(finish(kRate), 0);
  for (int32_t cycle = 0; cycle < 3; ++cycle) {
    // Measuring three cycles at fixed multiples of 12800 also catches a vibrato period that is
    // slightly off, since the error would add up.
    const size_t base = cycle * 12800;
    SCOPED_TRACE(cycle);
    // The window is centred on sample 3200, a quarter of the cycle, where the pitch peaks; the
    // next one is centred on 9600, its lowest point. 400 samples hold only about four periods,
    // hence the wide 4 Hz tolerance, still well below the 26 Hz of a semitone.
    EXPECT_NEAR(measure_frequency(left, base + 3000, base + 3400), 440.0 * std::pow(2.0, 1.0 / 12), 4.0);
    EXPECT_NEAR(measure_frequency(left, base + 9400, base + 9800), 440.0 * std::pow(2.0, -1.0 / 12), 4.0);
    // Near the half cycle, at 6400, the vibrato passes through its centre and the plain pitch
    // returns.
    EXPECT_NEAR(measure_frequency(left, base + 6300, base + 6700), 440.0, 4.0);
  }
}

TEST_F(NotesTest, ExtremePitchesSaturateTheIncrement) {
  // Bend, tuning and key far beyond the tables, against extreme root frequencies.
  struct Case {
    const char* name;
    uint8_t coarse, bend_lsb, bend_msb, note;
    int32_t root;
    int32_t increment;
  };
  // The expected limits are the largest int32_t and 1. The lower one is not 0, because a voice
  // with a zero increment would never advance through its sample.
  const Case cases[] = {
      {"everything up, root 1", 127, 127, 127, 127, 1, INT32_MAX},
      {"everything down, largest root", 0, 0, 0, 0, INT32_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    instruments::Sample s = make_sample(sine_wave(1000, 100), c.root);
    set_loop(s, 0, 1000);
    install(false, 0, 5, {s});
    // The RPN MSB stays 0 after the first event, so changing the LSB alone moves from bend
    // sensitivity (0) to coarse tuning (2).
    play({ev(0, ME_PROGRAM, 0, 5), ev(0, ME_RPN_MSB, 0, 0), ev(0, ME_RPN_LSB, 0, 0), ev(0, ME_DATA_ENTRY_MSB, 0, 127),
          ev(0, ME_RPN_LSB, 0, 2), ev(0, ME_DATA_ENTRY_MSB, 0, c.coarse), ev(0, ME_PITCHWHEEL, 0, c.bend_lsb, c.bend_msb),
          ev(0, ME_NOTEON, 0, c.note, 100)});
    // The engine is fresh and one note is played, so it takes voice 0. Being a reference, `v`
    // shows the state after rendering in the check below.
    const synth::Voice& v = synth::engine().voices[0];
    EXPECT_EQ(v.increment, c.increment);
    // Rendering matters here: the loop has to cope with a step of INT32_MAX over 1000 samples
    // without ending the voice.
    finish(kRate / 10);
    EXPECT_EQ(v.state, synth::VoicePlaying);
  }
}

// Notes 40..71 on channel 0 at time 0: velocity 100, except 30 for note 50 and 60
// for note 62.
std::vector<MidiEvent> chord() {
  std::vector<MidiEvent> events;
  for (uint8_t note = 40; note < 72; ++note) {
    // The two softer notes fix the stealing order: 50 is the quietest, 62 the next.
    events.push_back(ev(0, ME_NOTEON, 0, note, note == 50 ? 30 : (note == 62 ? 60 : 100)));
  }
  return events;
}

// Channel and velocity are ignored, and the whole list is searched, so callers clear the interface
// first to drop events from earlier steps.
bool has_note_event(const std::vector<InterfaceEvent>& events, int32_t state, int32_t note) {
  for (const auto& e : events) {
    if (e.value1 == state && e.value3 == note) return true;
  }
  return false;
}

TEST_F(NotesTest, FullPolyphonyStealsTheQuietestVoice) {
  synth::Engine& en = synth::engine();
  // The chord has exactly 32 notes. With another limit it would not fill the voices and the next
  // note would steal nothing, or the chord itself would.
  ASSERT_EQ(en.maxVoices, 32);
  play(chord());
  ui_->clear();
  play({ev(0, ME_NOTEON, 0, 90, 100)});
  // A voice stolen while still sounding counts as lost; one already released counts as cut.
  EXPECT_EQ(en.lostNotes, 1);
  EXPECT_EQ(en.cutNotes, 0);
  EXPECT_TRUE(has_note_event(note_events(), synth::VoiceFree, 50));
  EXPECT_TRUE(has_note_event(note_events(), synth::VoicePlaying, 90));
  EXPECT_EQ(synth::voices_in_use(), 32);

  // With released voices, the quietest released one goes first ("cut").
  play({ev(0, ME_NOTEOFF, 0, 60), ev(0, ME_NOTEOFF, 0, 62)});
  ui_->clear();
  // All voices are taken again. Of the released ones, 62 (velocity 60) is quieter than 60
  // (velocity 100), so 62 goes and the lost count stays at 1.
  play({ev(0, ME_NOTEON, 0, 91, 100)});
  EXPECT_EQ(en.cutNotes, 1);
  EXPECT_EQ(en.lostNotes, 1);
  const auto notes = note_events();
  EXPECT_TRUE(has_note_event(notes, synth::VoiceFree, 62));
  EXPECT_FALSE(has_note_event(notes, synth::VoiceFree, 60));
}

TEST_F(NotesTest, OverlappedVoicesReleaseInOrderAndWarnWhenNoneIsLeft) {
  ui_->verbosity = 4;
  play({ev(0, ME_NOTEON, 0, 60, 100), ev(0, ME_NOTEON, 0, 60, 90)});
  ui_->clear();
  play({ev(0, ME_NOTEOFF, 0, 60)});
  auto notes = note_events();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].value1, synth::VoiceReleased);
  // Both voices share key and channel, so the velocity in value4 tells them apart.
  EXPECT_EQ(notes[0].value4, 100);  // the first note-on's voice

  // The interface is not cleared from here on, so the events add up: the second release is
  // notes[1], and a third note-off must leave the size at 2.
  play({ev(0, ME_NOTEOFF, 0, 60)});
  notes = note_events();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].value4, 90);
  EXPECT_FALSE(ui_->saw("Voice is already OFF"));

  play({ev(0, ME_NOTEOFF, 0, 60)});
  EXPECT_TRUE(ui_->saw("channel=0, note=60: Voice is already OFF"));
  EXPECT_EQ(note_events().size(), 2u);
}

TEST_F(NotesTest, MonoModeSilencesTheChannelsOtherNotes) {
  play({ev(0, ME_NOTEON, 1, 50, 100), ev(0, ME_MONO, 0), ev(0, ME_NOTEON, 0, 60, 100)});
  ui_->clear();
  play({ev(0, ME_NOTEON, 0, 62, 100)});
  const auto notes = note_events();
  EXPECT_TRUE(has_note_event(notes, synth::VoiceDying, 60));
  EXPECT_FALSE(has_note_event(notes, synth::VoiceDying, 50));  // another channel
  EXPECT_TRUE(has_note_event(notes, synth::VoicePlaying, 62));
}

TEST_F(NotesTest, LayersOfOneNoteOnSoundTogetherInMonoMode) {
  // Two layers for the same key: both voices start, neither kills the other.
  instruments::Sample a = make_sample(sine_wave(1000, 100), 441000);
  instruments::Sample b = a;
  // Two samples in one slot make one note-on start two voices.
  install(false, 0, 3, {a, b});
  play({ev(0, ME_PROGRAM, 0, 3), ev(0, ME_MONO, 0), ev(0, ME_NOTEON, 0, 60, 100)});
  EXPECT_EQ(synth::voices_in_use(), 2);
  EXPECT_FALSE(has_note_event(note_events(), synth::VoiceDying, 60));
}

TEST_F(NotesTest, AltAssignGroupSilencesItsOtherNotes) {
  instruments::AltAssign group;
  // The group is a bit set of 32 notes a word: note 42 is bit 10 of word 1.
  for (int32_t note : {42, 44, 46}) group.bits[note >> 5] |= 1u << (note & 31);
  instruments::ToneBank* drums = instruments::tone_bank(true, 0);
  instruments::AltAssign* saved = drums->altAssign;
  // The bank points at a local variable until the end of the test. Keep the checks in between as
  // EXPECT, since a failing ASSERT would return before the old pointer is restored.
  drums->altAssign = &group;
  // Note 38 is outside the group and serves as the control.
  for (int32_t note : {42, 46, 38}) install(true, 0, note, {make_sample(constant(2000, 1000), 441000)});
  play({ev(0, ME_PROGRAM, 9, 0), ev(0, ME_NOTEON, 9, 42, 100), ev(0, ME_NOTEON, 9, 38, 100)});
  ui_->clear();
  play({ev(0, ME_NOTEON, 9, 46, 100)});
  const auto notes = note_events();
  EXPECT_TRUE(has_note_event(notes, synth::VoiceDying, 42));
  EXPECT_FALSE(has_note_event(notes, synth::VoiceDying, 38));
  drums->altAssign = saved;
}

TEST_F(NotesTest, ChorusAddsADetunedDelayedVoice) {
  common::settings().chorus_control = 1;
  play({ev(0, ME_CHORUS_EFFECT, 0, 64), ev(0, ME_NOTEON, 0, 69, 100)});
  int32_t playing = 0;
  for (const auto& e : note_events()) playing += e.value1 == synth::VoicePlaying;
  EXPECT_EQ(playing, 2);

  // The first voice is centred and cancels in left - right; the chorus voice (panning
  // 32) starts 0.003 s later, flat by 64/3072 semitone with the bend at its centre.
  const std::vector<int32_t>& out = finish(kRate);
  std::vector<double> difference;
  // The output holds left and right samples in turn, so each pair gives one difference.
  for (size_t i = 0; i + 1 < out.size(); i += 2) difference.push_back(out[i] - out[i + 1]);
  const int32_t delay = static_cast<int32_t>(kRate * 0.003);
  for (int32_t i = 0; i < delay; ++i) ASSERT_EQ(difference[i], 0) << i;
  // Ten samples into a period of about 100 the sine is well away from its zero crossing.
  EXPECT_NE(difference[delay + 10], 0);
  // 64 / 3072 of an octave is a quarter of a semitone, which gives about 433.7 Hz.
  const double expected = 440.0 / std::pow(2.0, 64.0 / 3072.0);
  EXPECT_NEAR(measure_frequency(difference, delay + 100, difference.size()), expected, expected * 0.001);
}

TEST_F(NotesTest, SustainedNoteIsReleasedAfterTheLoopTimeout) {
  // A looping sample without envelope loops while held and plays out its data (1000
  // samples) once released; the slot's timeout of 1 s releases it under the pedal.
  struct Case {
    uint8_t timeout;
    bool sounding_at_2s;
  };
  for (const Case c : {Case{1, false}, Case{0, true}}) {
    SCOPED_TRACE(c.timeout);
    TearDown();
    SetUp();
    instruments::ToneBank* bank = instruments::tone_bank(false, 0);
    // A timeout of 0 means none: that case must still sound at the end, held by the pedal alone.
    bank->slots[0].loopTimeout = c.timeout;
    play({ev(0, ME_SUSTAIN, 0, 127), ev(0, ME_NOTEON, 0, 69, 100), ev(100, ME_NOTEOFF, 0, 69)});
    const std::vector<double> left = channel_of(finish(2 * kRate), 0);
    bank->slots[0].loopTimeout = 0;
    double late = 0;
    // Released near sample 44100, the voice has at most about 1000 samples left to play, so
    // silence from 52000 on leaves a wide margin.
    for (size_t i = 52000; i < left.size(); ++i) late = std::max(late, std::abs(left[i]));
    double early = 0;
    // This window lies just before the timeout and long after the note-off at 100, which shows
    // that the pedal did hold the note.
    for (size_t i = 43000; i < 44000; ++i) early = std::max(early, std::abs(left[i]));
    EXPECT_GT(early, 0);
    EXPECT_EQ(late > 0, c.sounding_at_2s);
  }
}

}  // namespace
}  // namespace melvanor::testing
