// The event handler: timing, programs and banks under XG rules, drum NRPNs, texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "instruments/ToneBank.h"
#include "midi/SystemExclusive.h"
#include "platform/Random.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/PlaybackCommands.h"
#include "synth/Reverb.h"

namespace melvanor::testing {
namespace {

using namespace midi;
using instruments::Sample;

// Feeds hand-written events to the engine and reads the result from the captured sound or from the
// engine's own state. The sound tests install constant samples that differ in value or sign, so
// one output value tells which instrument a note reached. They install first, then play, then call
// finish, which renders the rest and hands over the capture. The last test needs no sound: it
// applies one event list by playing and again by seeking, and compares the engine_state text of
// both.
class EventHandlerTest : public EngineTest {
 protected:
  // A constant sample at the root of `note`: one output sample per data sample.
  Sample dc(int16_t value, int32_t note, int32_t length = 600, bool loop = false) {
    // The 100 values past length hold the same constant, so interpolation near the loop end finds
    // an equal neighbour. Without a loop they are played as well, so a default sample lasts 700
    // output samples.
    Sample s = make_sample(constant(length + 100, value), instruments::note_frequency[note]);
    if (loop) set_loop(s, 0, length);
    return s;
  }
};

TEST_F(EventHandlerTest, RendersUpToTheScaledEventTime) {
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    // The framework has already called SetUp and will call TearDown at the end, so this order
    // keeps the calls paired while each ratio gets a newly set up engine.
    TearDown();
    SetUp();
    install(false, 0, 0, {dc(1000, 60, 1000, true)});
    synth::engine().timeRatio = ratio;
    play({ev(1000, ME_NOTEON, 0, 60, 100)});
    const std::vector<double> left = channel_of(finish(4000), 0);
    // At ratio 2 the event at 1000 sounds from sample 2000, so sample 1999 must still be silent.
    const size_t onset = static_cast<size_t>(1000 * ratio);
    EXPECT_EQ(left[onset - 1], 0);
    EXPECT_GT(left[onset], 0);
  }
}

TEST_F(EventHandlerTest, XgDrumBankTakesEffectAtTheProgramChangeAndTheSetAtTheNext) {
  system_mode_from_reset(kSystemXg);
  synth::reset_engine(false);
  // The values 1000, 2000 and 3000 mark drum set 0, drum set 25 and melodic program 25 in the
  // output.
  install(true, 0, 38, {dc(1000, 38)});
  install(true, 25, 38, {dc(2000, 38)});
  install(false, 0, 25, {dc(3000, 38)});
  play({ev(0, ME_TONE_BANK_MSB, 0, 127), ev(0, ME_TONE_BANK_LSB, 0, 0), ev(0, ME_PROGRAM, 0, 25),
        ev(0, ME_NOTEON, 0, 38, 127), ev(2000, ME_PROGRAM, 0, 25), ev(2000, ME_NOTEON, 0, 38, 127)});
  const std::vector<double> left = channel_of(finish(4000), 0);
  EXPECT_TRUE(synth::is_drum_channel(0));
  // The first note's 700 samples are over before 2000, so sample 2100 holds the second note alone,
  // as far into it as sample 100 is into the first.
  ASSERT_GT(left[100], 0);
  EXPECT_EQ(left[2100], 2 * left[100]);  // drum set 0 first, then drum set 25
}

TEST_F(EventHandlerTest, NrpnDrumPanZeroGivesARandomPanAndMakesADrumChannel) {
  struct Case {
    bool locked;  // -D fixed channel 0 as melodic
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.locked);
    TearDown();
    SetUp();
    common::settings().drum_channels = 0;
    common::settings().locked_channels = c.locked ? 1u : 0u;
    synth::reset_engine(false);
    install(true, 0, 38, {dc(1000, 38, 1000, true)});
    install(false, 0, 0, {dc(-1000, 38, 1000, true)});
    // The negative argument seeds the generator. Seeding again below repeats the sequence, so the
    // test can draw the same pan, provided that the handler's first draw after the seed is the one
    // for the pan.
    platform::random_number(-4321);
    play({ev(0, ME_NRPN_MSB, 0, 0x1C), ev(0, ME_NRPN_LSB, 0, 38), ev(0, ME_DATA_ENTRY_MSB, 0, 0),
          ev(0, ME_NOTEON, 0, 38, 127)});
    platform::random_number(-4321);
    const int32_t pan = platform::random_number(128);
    const std::vector<int32_t>& out = finish(200);
    // The capture is interleaved, so 200 and 201 are the two sides of frame 100.
    const double left = out[200];
    const double right = out[201];
    EXPECT_EQ(synth::is_drum_channel(0), !c.locked);
    if (c.locked) {
      EXPECT_LT(left, 0);  // the melodic program, at its own centre panning
      EXPECT_EQ(left, right);
    } else if (pan < 5) {
      EXPECT_EQ(right, 0);
    } else if (pan > 123) {
      EXPECT_EQ(left, 0);
    } else if (pan >= 61 && pan <= 67) {
      EXPECT_EQ(left, right);
    } else {
      // Pan 32, for example, gives a left to right ratio of 95 / 32, about 2.97, with one percent
      // of slack.
      EXPECT_NEAR(left / right, (127.0 - pan) / pan, 0.01 * (127.0 - pan) / pan);
    }
    if (!c.locked) {
      // The drum sample is positive and the melodic one negative, so the sign tells them apart.
      // The sum is tested because a hard pan leaves one side at 0.
      EXPECT_GT(left + right, 0);  // the drum sample
    }
  }
}

TEST_F(EventHandlerTest, TextEventsReachTheInterfaceWithTheirIndex) {
  play({ev(0, ME_LYRIC, 0, 5, 1), ev(0, ME_MARKER, 0, 7, 0)});
  std::vector<intptr_t> texts;
  for (const auto& e : ui_->events) {
    if (e.code == common::EventLyric) texts.push_back(e.value1);
  }
  // The index is built from both data bytes, 5 + 1 * 256 = 261, and the marker arrives under the
  // lyric code too.
  EXPECT_EQ(texts, (std::vector<intptr_t>{261, 7}));
}


// The channel and song state as text, so that a difference names its field.
std::string engine_state() {
  const synth::Engine& en = synth::engine();
  std::ostringstream out;
  out << "tempo " << en.tempo << " master " << en.masterVolumeValue << " drums " << en.drumChannels << "\n";
  for (int32_t c = 0; c < 3; ++c) {
    const synth::Channel& ch = en.channels[c];
    // Unary plus makes a byte print as a number; a uint8_t streamed as it is would come out as a
    // character. A level of -1 stands for a channel without a reverb group.
    out << c << ": bank " << +ch.bankMsb << '/' << +ch.bankLsb << '/' << +ch.bank << " program " << +ch.program
        << " volume " << +ch.volume << " expression " << +ch.expression << " sustain " << +ch.sustain << " pan "
        << +ch.panning << " mono " << +ch.mono << " portamento " << +ch.portamento << '/' << ch.portaTime << '/'
        << ch.portaStep << '/' << ch.portaControlRatio << " modulation " << +ch.modulationDepth << " chorus "
        << +ch.chorusLevel << " patch " << +ch.specialPatch << " shift " << +ch.keyShift << " bend "
        << ch.pitchBend << " factor " << ch.pitchFactor << " vibrato " << ch.vibratoRatio << '/'
        << ch.vibratoDelay << '/' << ch.vibratoDepth << " rpn " << +ch.rpnMsb << '/' << +ch.rpnLsb << '/'
        << +ch.rpnIsNrpn << '/' << ch.dataEntryOff << " reverb " << ch.reverbLevel << '/'
        << (ch.reverbGroup ? ch.reverbGroup->level : -1) << " map " << ch.mapId << " values";
    for (uint8_t v : ch.rpnValues) out << ' ' << +v;
    out << " drum pans";
    // Notes without drum parameters are skipped, so an entry that exists after one pass and not
    // after the other changes the text.
    for (int32_t n = 0; n < 128; ++n) {
      if (ch.drumParams[n] != nullptr) out << ' ' << n << '=' << ch.drumParams[n]->pan;
    }
    out << "\n";
  }
  return out.str();
}

// A played event and one applied silently during a seek share the state update: a
// seek over the song leaves every channel as playing it did.
TEST_F(EventHandlerTest, PlayingAndSeekingLeaveTheSameChannelState) {
  common::settings().chorus_control = true;
  // The events that set state are all at time 0 and the end is at 10, so a seek to 5 has to apply
  // every one of them and stops short of the end.
  const std::vector<MidiEvent> events = {
      ev(0, ME_TONE_BANK_MSB, 0, 1),   ev(0, ME_TONE_BANK_LSB, 0, 2),   ev(0, ME_PROGRAM, 0, 5),
      ev(0, ME_PITCHWHEEL, 0, 3, 70),  ev(0, ME_MODULATION_WHEEL, 0, 90), ev(0, ME_MAINVOLUME, 0, 77),
      ev(0, ME_PAN, 0, 20),            ev(0, ME_EXPRESSION, 0, 99),     ev(0, ME_SUSTAIN, 0, 127),
      ev(0, ME_PORTAMENTO_TIME, 0, 5, 40), ev(0, ME_PORTAMENTO, 0, 127), ev(0, ME_NOTEON, 0, 60, 100),
      ev(0, ME_RPN_MSB, 0, 0),         ev(0, ME_RPN_LSB, 0, 0),         ev(0, ME_DATA_ENTRY_MSB, 0, 7),
      ev(0, ME_RPN_INC, 0),            ev(0, ME_NRPN_MSB, 0, 1),        ev(0, ME_NRPN_LSB, 0, 8),
      ev(0, ME_DATA_ENTRY_MSB, 0, 90), ev(0, ME_RPN_DEC, 0),            ev(0, ME_REVERB_EFFECT, 0, 50),
      ev(0, ME_CHORUS_EFFECT, 0, 33),  ev(0, ME_MONO, 0),               ev(0, ME_KEYSHIFT, 0, 70),
      ev(0, ME_SET_PATCH, 1, 3),       ev(0, ME_RANDOM_PAN, 1),         ev(0, ME_POLY, 1),
      ev(0, ME_NRPN_MSB, 1, 0x1C),     ev(0, ME_NRPN_LSB, 1, 38),       ev(0, ME_DATA_ENTRY_MSB, 1, 0),
      ev(0, ME_DRUMPART, 2, 1),        ev(0, ME_PROGRAM, 2, 8),         ev(0, ME_MAINVOLUME, 2, 10),
      ev(0, ME_RESET_CONTROLLERS, 2),  ev(0, ME_SUSTAIN, 0, 0),         ev(0, ME_TEMPO, 7, 0x0F, 0x42),
      ev(0, ME_MASTER_VOLUME, 0, 0x34, 0x12), ev(0, ME_ALL_NOTES_OFF, 0), ev(10, ME_EOT),
  };
  system_mode_from_reset(0);
  synth::reset_engine(false);
  // Some of these events draw a random pan. Both passes start from the same seed, or the pans
  // would differ even with equal handling.
  platform::random_number(-99);
  play(std::vector<MidiEvent>(events.begin(), events.end() - 1));
  const std::string played = engine_state();

  synth::SongState& song = synth::song_state();
  song.events = events.data();
  song.count = static_cast<int32_t>(events.size());
  song.totalSamples = 10;
  platform::random_number(-99);
  synth::restart_at(5);
  EXPECT_EQ(engine_state(), played);
  // The song state holds a bare pointer into the local vector, so it is cleared before the vector
  // goes away. EXPECT above, unlike ASSERT, lets this run after a mismatch too.
  song.events = nullptr;
  song.count = 0;
}

}  // namespace
}  // namespace melvanor::testing
