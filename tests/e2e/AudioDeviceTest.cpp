// The real program on the sound card (mode 'd'): through libasound's file device, on
// the simulated card with the dumb interface's trace, without a card, and ended by an
// interrupt while it waits for the last audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ToneProgramTest.h"
#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/WaveFile.h"

namespace melvanor::testing {
namespace {

class AudioDeviceEndToEnd : public ToneProgramTest {
 protected:
  AudioDeviceEndToEnd() : ToneProgramTest("audio") {}

  // A song of `notes` half-second notes of program 0.
  void write_song(int notes) {
    SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < notes; ++i) song.note_on(0, 0, 60 + i % 12, 100).note_off(480, 0, 60 + i % 12);
    ASSERT_TRUE(song.write(dir_.file("song.mid")));
  }
  // SIGINT half a second after `signal_after` came on standard output.
  ProgramResult melvanor(const std::vector<std::string>& args, const std::string& device,
                         const std::string& signal_after = "") {
    ProgramRun run = tone_run(args, device);
    if (!signal_after.empty()) {
      run.signal = SIGINT;
      run.signal_after = signal_after;
      run.signal_delay = std::chrono::milliseconds(500);
    }
    return checked_run(run);
  }
};

TEST_F(AudioDeviceEndToEnd, TheFileDeviceReceivesTheSamplesOfTheWaveWriter) {
  write_song(4);
  const ProgramResult written = melvanor({"-Ow", "-o", "reference.wav", "song.mid"}, "");
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const ProgramResult played =
      melvanor({"song.mid"}, "file:FILE=" + (dir_ / "out.wav").string() + ",FORMAT=wav");
  ASSERT_EQ(played.exit_code, 0) << played.err;

  const WaveFile reference = WaveFile::read(dir_ / "reference.wav");
  const WaveFile device = WaveFile::read(dir_ / "out.wav");
  EXPECT_EQ(device.channels, 2);
  EXPECT_EQ(device.rate, 22050);
  EXPECT_EQ(device.bits, 16);
  ASSERT_GT(reference.data.size(), 4u * 22050u);  // two seconds of sound and ring-out
  EXPECT_NE(std::count(reference.data.begin(), reference.data.end(), 0), static_cast<long>(reference.data.size()))
      << "the song is silent";
  EXPECT_TRUE(device.data == reference.data) << device.data.size() << " bytes against " << reference.data.size();
}

TEST_F(AudioDeviceEndToEnd, WithoutACardTheModeCannotOpen) {
  write_song(1);
  const ProgramResult outcome = melvanor({"song.mid"}, "melvanor_missing_card");
  EXPECT_EQ(outcome.exit_code, 2);
  const std::string all = outcome.out + outcome.err;
  const size_t none = all.find("No audio devices present!");
  const size_t fatal = all.find("Couldn't open ALSA audio driver (`d')");
  ASSERT_NE(none, std::string::npos) << all;
  ASSERT_NE(fatal, std::string::npos) << all;
  if (outcome.err.find("No audio devices present!") != std::string::npos &&
      outcome.err.find("Couldn't open") != std::string::npos) {
    EXPECT_LT(outcome.err.find("No audio devices present!"), outcome.err.find("Couldn't open"));
  }
  EXPECT_EQ(all.find("ALSA lib"), std::string::npos) << "libasound printed its own lines";
}

TEST_F(AudioDeviceEndToEnd, TheTracedTimeAdvancesWithTheSound) {
  write_song(6);  // 3 s
  const ProgramResult outcome = melvanor({"-idt", "song.mid"}, "simulated");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The time line shows a second once the card has played that far, not when the
  // engine rendered it (which runs ahead by the queued fragments).
  const double one = outcome.arrival_of("0:01");
  const double two = outcome.arrival_of("0:02");
  ASSERT_GT(one, 0) << outcome.out;
  ASSERT_GT(two, 0) << outcome.out;
  EXPECT_GT(one, 0.95);
  EXPECT_GT(two, 1.95);
  EXPECT_LT(two, 10.0);
  EXPECT_GT(outcome.seconds, 2.9);  // the program waited until everything had played
}

TEST_F(AudioDeviceEndToEnd, AnInterruptWhileWaitingForTheLastAudioStopsAtOnce) {
  write_song(6);
  // With 64 fragments the whole song (with its ring-out, about 5 s) is handed over at
  // once; the program then waits in the final flush until it has played.
  const ProgramResult outcome = melvanor({"-B", "64", "song.mid"}, "simulated", "Playing song.mid");
  EXPECT_EQ(outcome.exit_code, 255) << outcome.err;
  ASSERT_GT(outcome.signalled_at, 0);
  EXPECT_LT(outcome.seconds - outcome.signalled_at, 2.0);
  EXPECT_NE(outcome.out.find("***BREAK"), std::string::npos) << outcome.out;
}

}  // namespace
}  // namespace melvanor::testing
