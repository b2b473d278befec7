// The real program with its default configuration (build/melvanor.cfg, naming Debian's
// General MIDI SoundFont): a patch that the user's configuration names plays its
// program, and the font plays every program and drum note that no patch serves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WaveFile.h"

namespace melvanor::testing {
namespace {

// A looped sine of 100 points at 44100 Hz (441 Hz) that claims to be recorded at
// 882 Hz, so it sounds an octave below the note played: the General MIDI piano
// would sound at the note itself.
std::vector<uint8_t> low_sine_patch() {
  PatchSample tone;
  tone.modes = 0x01 | 0x04;  // 16-bit, looping
  for (int32_t i = 0; i < 1000; ++i) {
    tone.points.push_back(static_cast<int32_t>(std::lround(20000 * std::sin(2 * std::numbers::pi * i / 100))));
  }
  tone.loop_end = 2000;
  tone.root_freq = 882000;
  return build_patch(PatchSpec{{tone}});
}

// At 120 beats a minute: A4 on program 0 for the first second, A4 on program 40 in
// the next, a snare drum in the third.
std::vector<uint8_t> three_instruments() {
  SmfBuilder song(0, 480);
  song.track()
      .tempo(0, 500000)
      .program(0, 0, 0)
      .program(0, 1, 40)
      .note_on(0, 0, 69, 100)
      .note_off(960, 0, 69)
      .note_on(0, 1, 69, 100)
      .note_off(960, 1, 69)
      .note_on(0, 9, 38, 100)
      .note_off(480, 9, 38)
      .end_of_track(480);
  return song.bytes();
}

TEST(DefaultInstruments, PatchesOfTheUsersConfigurationComeBeforeTheSoundFont) {
  TempDir dir("default-instruments");
  ASSERT_TRUE(write_file(dir.file("sine.pat"), low_sine_patch()));
  ASSERT_TRUE(write_file(dir.file("song.mid"), three_instruments()));
  const std::string patches = dir.write("mypatches.cfg", "bank 0\n0 sine.pat\n");
  struct Case {
    const char* what;
    std::vector<std::string> configuration;
    bool sine;  // program 0 plays the patch
  };
  const Case cases[] = {
      {"with the patch configuration", {"-c", patches, "-L", dir.path().string()}, true},
      {"the default configuration alone", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.configuration;
    args.insert(args.end(), {"-s", "44100", "-Ow", "-o", dir.file("out.wav"), dir.file("song.mid")});
    ProgramRun run(MELVANOR_BINARY, args);
    run.home = dir.path();
    const ProgramResult r = run_program(run);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const WaveFile w = WaveFile::read(dir / "out.wav");
    ASSERT_EQ(w.rate, 44100);
    ASSERT_GT(w.seconds(), 2.5);
    const double first = w.frequency(0.2, 0.9);
    if (c.sine) {
      EXPECT_NEAR(first, 220.0, 1.0);
    } else {
      EXPECT_GT(first, 430.0);  // the font's piano: A4 and its overtones
    }
    EXPECT_GT(w.rms(0.2, 0.9), 0.01);
    EXPECT_GT(w.rms(1.2, 1.9), 0.01) << "program 40 from the font";
    EXPECT_GT(w.rms(2.0, 2.3), 0.01) << "the snare from the font";
  }
}

TEST(DefaultInstruments, AFoldedDrumChannelPlaysTheDrumsItLoaded) {
  // Channel 11 of the second port, made a drum channel with -D 27, is folded onto
  // channel 11 of the first port (which the song leaves free): it must sound exactly as
  // the same notes on channel 11 with -D 11.
  TempDir dir("default-instruments");
  auto drums_on_port = [](int port) {
    SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).port(0, port);
    for (int key : {36, 38, 42, 49}) song.note_on(0, 10, key, 110).note_off(480, 10, key);
    song.end_of_track(480);
    return song.bytes();
  };
  ASSERT_TRUE(write_file(dir.file("first.mid"), drums_on_port(0)));
  ASSERT_TRUE(write_file(dir.file("second.mid"), drums_on_port(1)));
  auto render = [&](const std::string& channel, const std::string& song, const std::string& out) {
    ProgramRun run(MELVANOR_BINARY, {"-D", channel, "-Ow", "-o", dir.file(out), dir.file(song)});
    run.home = dir.path();
    const ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return file_text(dir / out);
  };
  const std::string first = render("11", "first.mid", "first.wav");
  const std::string second = render("27", "second.mid", "second.wav");
  ASSERT_GT(first.size(), 1000u);
  EXPECT_GT(WaveFile::read(dir / "first.wav").rms(0.0, 1.5), 0.01);
  EXPECT_TRUE(first == second) << "the folded channel played other instruments";
}

}  // namespace
}  // namespace melvanor::testing
