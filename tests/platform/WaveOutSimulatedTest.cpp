// The wave-out layer over the simulated card: order, pacing, reset, close, a lost card.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/RunState.h"
#include "platform/WaveOut.h"
#include "platform/WaveOutSimulated.h"
#include "platform/WaveOutTestSupport.h"

namespace melvanor::platform {
namespace {

using namespace common;

using melvanor::testing::Completions;
using melvanor::testing::iota;
using melvanor::testing::ScopedAudioDevice;
using melvanor::testing::seconds_since;
using melvanor::testing::TestBlocks;
using std::chrono::milliseconds;

// 8000 Hz mono 16-bit: the simulated buffer holds 800 frames (100 ms).
const WaveFormat kMono8k{1, 8000, 16};

// Each test starts with a card that records the bytes it plays. The settings outlive a single
// test, so TearDown puts the defaults back.
class WaveOutSimulated : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedCardSettings settings;
    settings.record = true;
    configure_simulated_card(settings);
  }
  void TearDown() override { configure_simulated_card({}); }

  // The address of done becomes the callback context, so done must outlive the device. A failed
  // open is only recorded as a test failure here; callers assert on the pointer before they use
  // it.
  std::unique_ptr<WaveOutDevice> open(Completions& done, const WaveFormat& format = kMono8k) {
    WaveOutStatus status = WaveOutStatus::Failed;
    auto device = wave_out_open(format, Completions::callback, &done, status);
    EXPECT_EQ(status, WaveOutStatus::Ok);
    return device;
  }

  // As a member it sets the device name before SetUp runs and restores the old value after
  // TearDown.
  ScopedAudioDevice simulated_{kSimulatedDeviceName};
};

TEST_F(WaveOutSimulated, BlocksPlayInOrderAtRealTimePaceAndCloseDrains) {
  Completions done;
  TestBlocks blocks(5, 800);  // five blocks of 100 ms
  auto device = open(done);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->buffer_frames(), 800);

  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < blocks.size(); ++k) ASSERT_EQ(device->write(blocks[k]), 0);
  // write() only queues: handing over half a second of audio takes no time.
  EXPECT_LT(seconds_since(start), 0.2);
  // The first block fills the buffer at once; the last one is in only when four have
  // played.
  ASSERT_TRUE(done.wait_for(5, milliseconds(3000)));
  // The ideal time is 4 * 100 ms = 0.4 s; the lower bound leaves some room for timing.
  EXPECT_GT(seconds_since(start), 0.35);
  // A completion means that the block has entered the card's buffer, not that it has been heard,
  // so close() still has to wait for about the last 100 ms.
  device->close();
  const double took = seconds_since(start);
  EXPECT_GT(took, 0.45);  // all 500 ms played, less scheduling slack
  EXPECT_LT(took, 3.0);

  EXPECT_EQ(done.order(), iota(5));
  // Completions arrive on a thread other than the one that created done, so a callback has to lock
  // whatever it shares with the caller.
  EXPECT_FALSE(done.on_caller_thread());
  const SimulatedCardRecord record = simulated_card_record();
  EXPECT_EQ(record.bytes, blocks.stream(5));
  EXPECT_EQ(record.drains, 1);
  EXPECT_EQ(record.format.rate, 8000);
}

TEST_F(WaveOutSimulated, ResetHandsBackEveryQueuedBlockAtOnce) {
  Completions done;
  TestBlocks blocks(11, 800);
  auto device = open(done);
  ASSERT_NE(device, nullptr);
  // These ten blocks hold one second of audio; the eleventh is kept for the write after the reset.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(device->write(blocks[k]), 0);
  // Waiting for one completion makes sure that playback has begun, so the reset meets a running
  // card with blocks still queued.
  ASSERT_TRUE(done.wait_for(1, milliseconds(2000)));

  const auto start = std::chrono::steady_clock::now();
  device->reset();
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_EQ(done.order(), iota(10));  // all back, in order, before reset() returned
  // Fewer than all 8000 frames reached the card, so blocks that come back from a reset may not
  // have been played; a completion only returns the block to its owner.
  EXPECT_LT(simulated_card_record().frames, 10 * 800);
  EXPECT_EQ(simulated_card_record().resets, 1);

  // The device plays on after a reset.
  ASSERT_EQ(device->write(blocks[10]), 0);
  device->close();
  EXPECT_EQ(done.order().size(), 11u);
  EXPECT_EQ(done.order().back(), 10);
  device->close();  // a second close does nothing
}

TEST_F(WaveOutSimulated, ALostCardHandsBackEveryBlockAndRefusesMore) {
  SimulatedCardSettings settings;
  // 1000 frames are the 800 of block 0 and 200 of block 1, so the card is lost in the middle of a
  // block with three more waiting behind it.
  settings.fail_after_frames = 1000;
  configure_simulated_card(settings);
  Completions done;
  TestBlocks blocks(6, 800);
  auto device = open(done);
  ASSERT_NE(device, nullptr);
  // The buffer takes 800 frames at once, and the 200 up to the failure need about 25 ms of
  // playing, so these writes are expected to be queued before the card is lost.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(device->write(blocks[k]), 0);

  ASSERT_TRUE(done.wait_for(5, milliseconds(3000)));
  EXPECT_EQ(done.order(), iota(5));
  EXPECT_EQ(device->error(), ENODEV);
  EXPECT_FALSE(device->error_text().empty());
  EXPECT_EQ(device->write(blocks[5]), ENODEV);  // refused, so never handed back
  const auto start = std::chrono::steady_clock::now();
  device->close();
  // With the card gone there is nothing left to drain, so close() must not wait for the audio that
  // was never played.
  EXPECT_LT(seconds_since(start), 0.5);
  // Still five: close() neither hands a block back twice nor returns the refused one.
  EXPECT_EQ(done.order().size(), 5u);
  EXPECT_EQ(simulated_card_record().frames, 1000);
}

TEST_F(WaveOutSimulated, AnInterruptedCloseDropsInsteadOfPlaying) {
  Completions done;
  TestBlocks blocks(10, 800);
  auto device = open(done);
  ASSERT_NE(device, nullptr);
  for (int k = 0; k < blocks.size(); ++k) ASSERT_EQ(device->write(blocks[k]), 0);
  // The flag belongs to the whole run, so it is set just before the close and cleared before the
  // checks; left set, it would make later tests see an interrupted run.
  run_state().interrupted.store(1);
  const auto start = std::chrono::steady_clock::now();
  device->close();
  const double took = seconds_since(start);
  run_state().interrupted.store(0);
  EXPECT_LT(took, 0.5);
  // One second of audio is dropped, yet each block still comes back, in order, so that its owner
  // can reuse it.
  EXPECT_EQ(done.order(), iota(10));
  EXPECT_EQ(simulated_card_record().drains, 0);
}

TEST_F(WaveOutSimulated, RefusesBlocksThatAreNotWholeFrames) {
  Completions done;
  auto device = open(done, WaveFormat{2, 8000, 16});
  ASSERT_NE(device, nullptr);
  uint8_t bytes[6] = {};
  WaveBlock block{bytes, 6, nullptr};  // one and a half stereo frames
  EXPECT_EQ(device->write(&block), EINVAL);
  device->close();
  // A refused block is reported through the return value alone and stays with the caller; no
  // completion follows.
  EXPECT_TRUE(done.order().empty());
}

// Each row gives the card's settings and the answers expected from count, query and open. The busy
// card shows why open has its own column: the query says Ok because the format is supported, and
// only the open fails. A refused format still counts as one device, whereas an absent card counts
// as none.
TEST_F(WaveOutSimulated, CountQueryAndOpenAnswerAsTheCardIsSet) {
  struct Case {
    const char* what;
    SimulatedCardSettings settings;
    WaveFormat format;
    int32_t count;
    WaveOutStatus query;
    WaveOutStatus open;
  };
  SimulatedCardSettings absent;
  absent.present = false;
  SimulatedCardSettings refusing;
  refusing.refuse_format = true;
  SimulatedCardSettings busy;
  busy.refuse_open = true;
  const Case cases[] = {
      {"16-bit stereo", {}, {2, 22050, 16}, 1, WaveOutStatus::Ok, WaveOutStatus::Ok},
      {"8-bit mono", {}, {1, 8000, 8}, 1, WaveOutStatus::Ok, WaveOutStatus::Ok},
      {"24-bit", {}, {2, 22050, 24}, 1, WaveOutStatus::BadFormat, WaveOutStatus::BadFormat},
      {"three channels", {}, {3, 22050, 16}, 1, WaveOutStatus::BadFormat, WaveOutStatus::BadFormat},
      {"a rate too low", {}, {2, 1000, 16}, 1, WaveOutStatus::BadFormat, WaveOutStatus::BadFormat},
      {"no card", absent, {2, 22050, 16}, 0, WaveOutStatus::NoDevice, WaveOutStatus::NoDevice},
      {"refused format", refusing, {2, 22050, 16}, 1, WaveOutStatus::BadFormat, WaveOutStatus::BadFormat},
      {"busy card", busy, {2, 22050, 16}, 1, WaveOutStatus::Ok, WaveOutStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings have to be in place before the three calls, as each of them asks the card.
    configure_simulated_card(c.settings);
    EXPECT_EQ(wave_out_device_count(), c.count);
    EXPECT_EQ(wave_out_query(c.format), c.query);
    // Declared before the device and therefore destroyed after it, which keeps the callback
    // context valid for the device's whole life.
    Completions done;
    WaveOutStatus status = WaveOutStatus::Failed;
    auto device = wave_out_open(c.format, Completions::callback, &done, status);
    EXPECT_EQ(status, c.open);
    EXPECT_EQ(device != nullptr, c.open == WaveOutStatus::Ok);
    if (device != nullptr) {
      EXPECT_EQ(simulated_card_record().format.bits, c.format.bits);
    }
  }
}

}  // namespace
}  // namespace melvanor::platform
