// Output mode 'd' over the simulated card: open and its messages, conversion, the
// fragment limit, the clock-estimated position, flush, purge and close.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/RunState.h"
#include "output/AudioDeviceMode.h"
#include "output/SampleConversion.h"
#include "platform/WaveOutSimulated.h"
#include "platform/WaveOutTestSupport.h"
#include "support/CapturingInterface.h"
#include "synth/TraceQueue.h"

namespace melvanor::output {
namespace {

using melvanor::testing::ScopedAudioDevice;
using melvanor::testing::ScopedCapture;
using melvanor::testing::seconds_since;
using platform::SimulatedCardSettings;
using platform::simulated_card_record;
using Steady = std::chrono::steady_clock;

// Stereo is the absence of ENC_MONO, so no flag stands for it.
constexpr int32_t kStereo16 = common::ENC_16BIT | common::ENC_SIGNED;

// The mode is one shared object, so a test changes the same settings that the next one will see.
// The saved members are initialized before SetUp runs and therefore hold the values from before
// the test. The simulated device and the capture are destroyed only after TearDown, so the final
// purge and close still act on the simulated card.
class AudioDeviceModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth::trace_init();
    SimulatedCardSettings settings;
    settings.record = true;
    platform::configure_simulated_card(settings);
    mode_.rate = 22050;
    mode_.encoding = kStereo16;
    mode_.extra[0] = 16;
  }
  void TearDown() override {
    // Purge goes before close because close waits for pending sound to play out. This also ends a
    // test that stopped at a failed assertion with blocks still queued.
    mode_.purge();
    mode_.close();
    set_audio_device_clock(nullptr);
    common::run_state().interrupted.store(0);
    platform::configure_simulated_card({});
    mode_.rate = saved_rate_;
    mode_.encoding = saved_encoding_;
    mode_.extra = saved_extra_;
  }

  // Hands `frames` frames of the mix value `mix` to the mode.
  void play(int32_t frames, int32_t mix = 0) {
    // The buffer holds one value per channel and frame, while output is told the number of frames.
    std::vector<int32_t> buffer(static_cast<size_t>(frames) * mode_.channels(), mix);
    mode_.output(buffer.data(), frames);
  }

  common::OutputMode& mode_ = audio_device_mode();
  const int32_t saved_rate_ = mode_.rate;
  const int32_t saved_encoding_ = mode_.encoding;
  const std::array<int32_t, 5> saved_extra_ = mode_.extra;
  ScopedAudioDevice simulated_{platform::kSimulatedDeviceName};
  ScopedCapture ui_;
};

TEST_F(AudioDeviceModeTest, KeepsItsRecord) {
  EXPECT_STREQ(mode_.description, "ALSA audio driver");
  EXPECT_EQ(mode_.id, 'd');
  // The saved values are compared, since SetUp has already written its own into the mode.
  EXPECT_EQ(saved_rate_, 22050);
  EXPECT_EQ(saved_encoding_, kStereo16);
  EXPECT_EQ(mode_.flags, 1);
  EXPECT_EQ(saved_extra_[0], 16);
  EXPECT_EQ(mode_.fd, -1);
}

TEST_F(AudioDeviceModeTest, OpenSaysWhyTheCardCannotPlay) {
  struct Case {
    SimulatedCardSettings card;
    const char* message;
  };
  Case cases[3];
  cases[0].card.present = false;
  cases[0].message = "No audio devices present!";
  cases[1].card.refuse_format = true;
  cases[1].message = "Format not supported!";
  cases[2].card.refuse_open = true;
  cases[2].message = "Can't open audio device";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    platform::configure_simulated_card(c.card);
    // Messages are dropped between rows so that the count of one below belongs to this open alone.
    ui_->clear();
    EXPECT_EQ(mode_.open(), -1);
    EXPECT_EQ(mode_.fd, -1);
    ASSERT_EQ(ui_->messages.size(), 1u);
    EXPECT_EQ(ui_->messages[0].kind, common::MessageKind::Error);
    EXPECT_EQ(ui_->messages[0].text, c.message);
    mode_.close();  // accepts a mode that never opened
  }
}

TEST_F(AudioDeviceModeTest, OpenMakesTheEncodingLinearSigned16OrUnsigned8) {
  struct Case {
    int32_t asked;
    int32_t opened;
    int32_t bits;
    int32_t channels;
  };
  const Case cases[] = {
      {common::ENC_16BIT | common::ENC_ULAW | common::ENC_BYTESWAP, kStereo16, 16, 2},
      {common::ENC_16BIT | common::ENC_MONO, kStereo16 | common::ENC_MONO, 16, 1},
      {common::ENC_ULAW | common::ENC_SIGNED, 0, 8, 2},  // -O d8U: the U is dropped
      {common::ENC_ALAW | common::ENC_MONO | common::ENC_BYTESWAP, common::ENC_MONO, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // Open writes the corrected encoding back into the mode, so it has to be set again for each
    // row.
    mode_.encoding = c.asked;
    ASSERT_EQ(mode_.open(), 0);
    EXPECT_EQ(mode_.fd, 0);
    EXPECT_EQ(mode_.encoding, c.opened);
    EXPECT_EQ(simulated_card_record().format.bits, c.bits);
    EXPECT_EQ(simulated_card_record().format.channels, c.channels);
    // Only the encoding is adjusted; the rate reaches the card as it was asked for.
    EXPECT_EQ(simulated_card_record().format.rate, 22050);
    mode_.close();
    EXPECT_EQ(mode_.fd, -1);
  }
}

TEST_F(AudioDeviceModeTest, OutputConvertsAndCloseReturnsWhenEverythingHasPlayed) {
  struct Case {
    int32_t encoding;
    void (*convert)(int32_t*, int32_t);
  };
  const Case cases[] = {{kStereo16, to_s16}, {common::ENC_MONO, to_u8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    SimulatedCardSettings settings;
    settings.record = true;
    platform::configure_simulated_card(settings);
    mode_.encoding = c.encoding;
    ASSERT_EQ(mode_.open(), 0);
    // Three blocks of 0.1 s: a ramp through the whole range, clipped at both ends.
    const int32_t frames = 2205;
    const int32_t samples = frames * mode_.channels();
    std::vector<uint8_t> expected;
    const auto start = Steady::now();
    for (int b = 0; b < 3; ++b) {
      std::vector<int32_t> buffer(static_cast<size_t>(samples));
      // In stereo a block has 4410 samples, so the factor runs from -4410 to 8819. The largest
      // value, 8819 * 131072 = 1155923968, still fits in 32 bits.
      for (int32_t i = 0; i < samples; ++i) buffer[i] = (b * samples + i - samples) * (1 << 17);
      // Conversion works in place, so the expected bytes are made from a copy and output gets the
      // unconverted mix.
      std::vector<int32_t> reference = buffer;
      c.convert(reference.data(), samples);
      // The converted samples lie packed at the front of the buffer, 2 bytes each for 16 bits and
      // 1 byte for 8 bits; the rest is not compared.
      const size_t bytes = static_cast<size_t>(samples) * ((c.encoding & common::ENC_16BIT) ? 2 : 1);
      const auto* p = reinterpret_cast<const uint8_t*>(reference.data());
      expected.insert(expected.end(), p, p + bytes);
      mode_.output(buffer.data(), frames);
    }
    EXPECT_LT(seconds_since(start), 0.2);  // three blocks fit the 16 fragments
    // Close must block until the queued 0.3 s has played. Returning earlier would cut the sound
    // and leave the recorded bytes short.
    mode_.close();
    const double took = seconds_since(start);
    EXPECT_GT(took, 0.25);  // 0.3 s of audio
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(simulated_card_record().bytes, expected);
  }
}

TEST_F(AudioDeviceModeTest, OutputWaitsWhileTheFragmentLimitIsReached) {
  // Blocks of 4096 frames; the card's buffer takes 2205 of the first at once, and the
  // first block comes back once its last 1891 frames fit (about 86 ms).
  struct Case {
    int32_t fragments;
    int calls_without_wait;
  };
  // With 2 fragments the third call has to wait, with 1 fragment already the second.
  const Case cases[] = {{2, 2}, {0, 1}};  // -B 0 counts as 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragments);
    platform::configure_simulated_card({});
    mode_.extra[0] = c.fragments;
    ASSERT_EQ(mode_.open(), 0);
    const auto start = Steady::now();
    for (int k = 0; k < c.calls_without_wait; ++k) play(4096);
    // The bounds lie around the return of the first block: 4096 - 2205 = 1891 frames at 22050 Hz
    // take about 86 ms, so 80 ms is too early for a wait to have ended.
    EXPECT_LT(seconds_since(start), 0.08);  // no block could have come back yet
    play(4096);
    EXPECT_GT(seconds_since(start), 0.06);
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_GE(simulated_card_record().frames, 4096);  // the first block has gone
    mode_.purge();
    mode_.close();
  }
}

// The clock is handed over as a plain function, so the time it reports has to live outside the
// test body.
double g_now = 0.0;
double fake_clock() { return g_now; }

TEST_F(AudioDeviceModeTest, CurrentPositionIsEstimatedFromTheClock) {
  set_audio_device_clock(fake_clock);
  g_now = 100.0;
  ASSERT_EQ(mode_.open(), 0);
  EXPECT_EQ(mode_.current_position(), 0);
  // Ten blocks stay under the limit of 16, so none of these calls has to wait for the card.
  for (int k = 0; k < 10; ++k) play(4410);  // 44100 frames, handed over at 100 s
  g_now = 100.5;
  // Half a second at 22050 Hz is 11025 frames.
  EXPECT_EQ(mode_.current_position(), 11025);
  g_now = 99.0;  // before the start
  EXPECT_EQ(mode_.current_position(), 0);
  g_now = 103.0;
  // Three seconds would give 66150 frames, but the estimate stops at the 44100 handed over.
  EXPECT_EQ(mode_.current_position(), 44100);  // all pending frames counted as played
  g_now = 110.0;
  EXPECT_EQ(mode_.current_position(), 44100);
  // The earlier frames are finished, so the idle time up to 110 s must not count as playing. The
  // new block adds to 44100 and is timed from now.
  play(2205);  // starts again from 110 s
  g_now = 110.015625;
  EXPECT_EQ(mode_.current_position(), 44100 + 345);  // 344.53 frames round up
  mode_.purge();
  EXPECT_EQ(mode_.current_position(), 0);
}

TEST_F(AudioDeviceModeTest, FlushAndPurgeRightAfterOpenDoNothing) {
  ASSERT_EQ(mode_.open(), 0);
  // The queued quit is bait: a flush that polled the interface would take it from the queue and
  // return it.
  ui_->commands.push_back({common::CmdQuit, 0});
  const auto start = Steady::now();
  EXPECT_EQ(mode_.flush(), 0);
  mode_.purge();
  EXPECT_LT(seconds_since(start), 0.05);
  EXPECT_EQ(ui_->commands.size(), 1u);  // the interface was not even asked
  EXPECT_EQ(simulated_card_record().resets, 0);
}

TEST_F(AudioDeviceModeTest, PurgeWhilePlayingHandsBackEveryBlockAtOnce) {
  ASSERT_EQ(mode_.open(), 0);
  for (int k = 0; k < 10; ++k) play(4410);  // 2 s
  const auto start = Steady::now();
  mode_.purge();
  mode_.close();  // nothing left to play
  // Two seconds were queued, so finishing in half a second shows that neither purge nor close
  // waited for them.
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_EQ(simulated_card_record().resets, 1);
  EXPECT_LT(simulated_card_record().frames, 44100);
}

TEST_F(AudioDeviceModeTest, FlushWaitsUntilTheSoundIsHeard) {
  ASSERT_EQ(mode_.open(), 0);
  // Flush has to take this command from the queue and carry on waiting, which the empty queue and
  // the elapsed time show together.
  ui_->commands.push_back({common::CmdKeyUp, 1});  // not an ending command
  const auto start = Steady::now();
  for (int k = 0; k < 3; ++k) play(2205);  // 0.3 s
  EXPECT_EQ(mode_.flush(), 0);
  const double took = seconds_since(start);
  EXPECT_GT(took, 0.25);
  EXPECT_LT(took, 3.0);
  EXPECT_TRUE(ui_->commands.empty());
  EXPECT_EQ(mode_.current_position(), 0);  // idle again
  EXPECT_EQ(simulated_card_record().frames, 3 * 2205);
}

TEST_F(AudioDeviceModeTest, AnEndingCommandOrAnInterruptDuringFlushStopsTheSound) {
  struct Case {
    int32_t command;
    bool interrupt;
    int32_t result;
  };
  const Case cases[] = {
      {common::CmdQuit, false, common::CmdQuit},
      {common::CmdNext, false, common::CmdNext},
      {common::CmdNone, true, common::CmdQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Configuring the card again starts a new record, so the reset count below is that of one row.
    platform::configure_simulated_card({});
    ASSERT_EQ(mode_.open(), 0);
    for (int k = 0; k < 5; ++k) play(4410);  // 1 s
    // The harmless key command comes first, so the ending one is reached only if flush keeps
    // polling. In the interrupt row the queue holds nothing that ends the flush, and the flag
    // alone must yield CmdQuit.
    ui_->commands.assign({{common::CmdKeyUp, 1}, {c.command, 0}});
    if (c.interrupt) common::run_state().interrupted.store(1);
    const auto start = Steady::now();
    EXPECT_EQ(mode_.flush(), c.result);
    EXPECT_LT(seconds_since(start), 0.5);
    common::run_state().interrupted.store(0);
    EXPECT_EQ(simulated_card_record().resets, 1);
    // Fewer than the 22050 queued frames must have played, or the sound was not really stopped.
    EXPECT_LT(simulated_card_record().frames, 5 * 4410);
    mode_.close();
  }
}

TEST_F(AudioDeviceModeTest, AWaitForAFragmentEndsOnAnInterrupt) {
  mode_.extra[0] = 1;
  ASSERT_EQ(mode_.open(), 0);
  // The card's buffer takes 2205 frames at once, so without an interrupt this block would come
  // back only after 19845 frames, about 0.9 s. The upper bound of 0.7 s lies below that.
  play(22050);  // 1 s in one block
  std::thread signal([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    common::run_state().interrupted.store(1);
  });
  const auto start = Steady::now();
  play(4096);
  const double took = seconds_since(start);
  // The thread is joined before it goes out of scope, since destroying a joinable thread ends the
  // program.
  signal.join();
  // The thread starts its 100 ms slightly before the time is taken, so the bound is a little
  // lower.
  EXPECT_GT(took, 0.09);
  EXPECT_LT(took, 0.7);
  mode_.purge();
  mode_.close();
}

TEST_F(AudioDeviceModeTest, ALostCardIsReportedOnceAndTheSongStillEnds) {
  SimulatedCardSettings settings;
  settings.fail_after_frames = 4410;
  platform::configure_simulated_card(settings);
  // Five blocks with a limit of 2 force output to wait. If a lost card kept its blocks, those
  // waits and the flush would not end.
  mode_.extra[0] = 2;
  ASSERT_EQ(mode_.open(), 0);
  const auto start = Steady::now();
  for (int k = 0; k < 5; ++k) play(2205);  // 0.5 s; the card goes after 0.2 s
  EXPECT_EQ(mode_.flush(), 0);
  mode_.close();
  EXPECT_LT(seconds_since(start), 3.0);
  int errors = 0;
  for (const auto& m : ui_->messages) {
    if (m.kind == common::MessageKind::Error) ++errors;
  }
  // Several calls follow the failure, but the user is told just once.
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(ui_->saw("Audio device error: "));
  // The count stays at the 4410 frames played before the loss; the remaining 6615 never reach the
  // card.
  EXPECT_EQ(simulated_card_record().frames, 4410);
}

}  // namespace
}  // namespace melvanor::output
