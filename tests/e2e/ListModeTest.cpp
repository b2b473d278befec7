// The event-listing output mode ('l'): its handler and report, and `melvanor -Ol` on
// songs built here.
#include "output/ListMode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "midi/MidiEvent.h"
#include "midi/SongInfo.h"
#include "midi/SystemExclusive.h"
#include "support/CapturingInterface.h"
#include "support/ProgramRun.h"
#include "midi/DrumChannels.h"

namespace melvanor {
namespace {

using midi::MidiEvent;
using testing::ScopedCapture;
using testing::SmfBuilder;

class ListModeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = common::current_output_or_null();
    common::set_current_output(&mode_);
    // Channel 10 plays drums, as the reader's conversion pass left it.
    midi::start_drum_channel_mask() = 1u << 9;
    midi::locked_channel_mask() = 0;
    info_ = midi::find_or_create_song_info("list-mode-handler.mid");
    info_->moduleId = 0;
    midi::set_current_song_info(info_);
    ASSERT_EQ(mode_.open(), 0);
    // A reset clears the channel table left by the previous test.
    mode_.event_handler({0, midi::ME_RESET, 0, 0, 0});
  }
  void TearDown() override {
    mode_.close();
    midi::set_current_song_info(nullptr);
    common::set_current_output(previous_output_);
  }
  void play(std::initializer_list<MidiEvent> events) {
    for (const MidiEvent& e : events) EXPECT_EQ(mode_.event_handler(e), 0);
  }
  std::vector<std::string> report() {
    capture_->clear();
    mode_.close();
    std::vector<std::string> lines;
    for (const auto& m : capture_->messages) lines.push_back(m.text);
    return lines;
  }
  common::OutputMode& mode_ = output::list_mode();
  common::OutputMode* previous_output_ = nullptr;
  midi::SongInfo* info_ = nullptr;
  ScopedCapture capture_;
};

TEST_F(ListModeHandler, CountsNoteOnsPerProgramAndDrumNote) {
  EXPECT_EQ(mode_.rate, 22050);
  EXPECT_EQ(mode_.flags, 0);
  play({{0, midi::ME_PROGRAM, 0, 5, 0}});
  for (int i = 0; i < 10; ++i) play({{22050 + 1000 * i, midi::ME_NOTEON, 0, 60, 100}});
  play({
      {30000, midi::ME_NOTEON, 0, 61, 0},  // velocity 0: not counted
      {44100, midi::ME_NOTEON, 9, 36, 90},
      {44100, midi::ME_PITCHWHEEL, 0, 0, 64},
  });
  std::vector<std::string> expected = {
      "Tonebank 0 5 (start at 0:01, 10 times note on)",
      "Drumset 0 36 (start at 0:02, 1 times note on)",
  };
  EXPECT_EQ(report(), expected);
}

TEST_F(ListModeHandler, BankComesFromTheMsbOrForXgFromTheLsb) {
  play({
      {0, midi::ME_TONE_BANK_MSB, 0, 8, 0},
      {0, midi::ME_TONE_BANK_LSB, 0, 3, 0},
      {0, midi::ME_PROGRAM, 0, 20, 0},
      {0, midi::ME_NOTEON, 0, 60, 100},
      {0, midi::ME_PROGRAM, 9, 25, 0},  // the drum set of a drum channel
      {0, midi::ME_NOTEON, 9, 38, 100},
  });
  info_->moduleId = 0x43;
  play({{0, midi::ME_PROGRAM, 0, 21, 0}, {0, midi::ME_NOTEON, 0, 60, 100}});
  std::vector<std::string> expected = {
      "Tonebank 3 21 (start at 0:00, 1 times note on)",
      "Tonebank 8 20 (start at 0:00, 1 times note on)",
      "Drumset 25 38 (start at 0:00, 1 times note on)",
  };
  EXPECT_EQ(report(), expected);
}

TEST_F(ListModeHandler, DrumPartsAndXgDrumKitsMoveNotesToTheDrumSets) {
  midi::locked_channel_mask() = 1u << 3;  // -D 4: channel 4 keeps its setting
  ASSERT_EQ(mode_.open(), 0);
  play({
      {0, midi::ME_DRUMPART, 1, 1, 0},  // a GS drum part on channel 2
      {0, midi::ME_DRUMPART, 3, 1, 0},  // refused: locked
      {0, midi::ME_NOTEON, 1, 38, 100},
      {0, midi::ME_NOTEON, 3, 60, 100},
      {0, midi::ME_DRUMPART, 1, 0, 0},  // melodic again
      {0, midi::ME_NOTEON, 1, 61, 100},
      {0, midi::ME_TONE_BANK_MSB, 4, 127, 0},  // outside XG mode a bank like any other
      {0, midi::ME_PROGRAM, 4, 0, 0},
      {0, midi::ME_NOTEON, 4, 62, 100},
      {0, midi::ME_RESET, 0, midi::kSystemXg, 0},  // XG: MSB 127 selects a drum kit
      {0, midi::ME_PROGRAM, 5, 7, 0},              // no bank select since the reset
      {0, midi::ME_NOTEON, 5, 63, 100},
      {0, midi::ME_TONE_BANK_MSB, 5, 127, 0},
      {0, midi::ME_PROGRAM, 5, 25, 0},
      {0, midi::ME_NOTEON, 5, 40, 100},
      {0, midi::ME_TONE_BANK_MSB, 9, 0, 0},  // and MSB 0 a voice
      {0, midi::ME_PROGRAM, 9, 3, 0},
      {0, midi::ME_NOTEON, 9, 64, 100},
  });
  std::vector<std::string> expected = {
      "Tonebank 0 0 (start at 0:00, 2 times note on)",
      "Tonebank 0 3 (start at 0:00, 1 times note on)",
      "Tonebank 0 7 (start at 0:00, 1 times note on)",
      "Tonebank 127 0 (start at 0:00, 1 times note on)",
      "Drumset 0 38 (start at 0:00, 1 times note on)",
      "Drumset 25 40 (start at 0:00, 1 times note on)",
  };
  EXPECT_EQ(report(), expected);
}

TEST_F(ListModeHandler, NothingForASongWithoutNotesOrAtVerbosityZero) {
  play({{0, midi::ME_PROGRAM, 0, 5, 0}, {0, midi::ME_EOT, 0, 0, 0}});
  EXPECT_TRUE(report().empty());
  ASSERT_EQ(mode_.open(), 0);
  play({{0, midi::ME_NOTEON, 0, 60, 100}});
  capture_->verbosity = 0;
  EXPECT_TRUE(report().empty());
}

// --- the real program ---------------------------------------------------------------

class ListModeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/melvanor-listmode-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string write(const SmfBuilder& song, const std::string& name) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(song.write(path));
    return path;
  }
  // Runs the program; returns what it printed (both streams) and sets `status`.
  std::string run(const std::string& arguments, int& status) {
    // Built by appending: gcc 12 misreads the concatenation of a literal (-Warray-bounds).
    std::string command = MELVANOR_BINARY;
    command += " ";
    command += arguments;
    command += " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
    return out;
  }
  static std::vector<std::string> report_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (line.rfind("Tonebank ", 0) == 0 || line.rfind("Drumset ", 0) == 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
  std::string dir_;
};

TEST_F(ListModeProgram, ListsProgramsAndDrumNotesSummedOverTheSongs) {
  // Song one (tempo 500000 at 480 ticks): program 5 on channel 1 eleven times, drum
  // notes at 0 s and 3 s (the second 42 has velocity 0).
  SmfBuilder one(1, 480);
  one.track().tempo(0, 500000);
  one.track().program(0, 0, 5).note_on(0, 0, 72, 1).note_off(960, 0, 72);
  for (int i = 0; i < 10; ++i) one.note_on(i == 0 ? 0 : 48, 0, 60, 100).note_off(48, 0, 60);
  one.track().note_on(0, 9, 36, 100).note_on(2880, 9, 42, 100).note_on(0, 9, 42, 0);
  // Song two (format 0, running status): program 5 again and program 0 in bank 2.
  SmfBuilder two(0, 96);
  two.running_status(testing::RunningStatus::Standard);
  two.track()
      .program(0, 0, 5)
      .note_on(0, 0, 64, 100)
      .note_on(0, 0, 65, 100)
      .control(0, 1, 0, 2)
      .program(0, 1, 0)
      .note_on(192, 1, 50, 100);
  std::string a = write(one, "one.mid");
  std::string b = write(two, "two.mid");
  int status = -1;
  std::string out = run("-Ol '" + a + "' '" + b + "'", status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> expected = {
      "Tonebank 0 5 (start at 0:00, 13 times note on)",
      "Tonebank 2 0 (start at 0:01, 1 times note on)",
      "Drumset 0 36 (start at 0:00, 1 times note on)",
      "Drumset 0 42 (start at 0:03, 1 times note on)",
  };
  EXPECT_EQ(report_lines(out), expected) << out;
}

TEST_F(ListModeProgram, NotesOfDrumPartsAndFoldedDrumChannelsAreListedAsDrums) {
  // A GS drum part on channel 2 (F0 41 10 42 12 40 12 15 01 ..), and channel 11 of
  // port 1, which -D 27 makes a drum channel and which is folded onto channel 11.
  SmfBuilder song(0, 480);
  song.track()
      .sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})
      .sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18, 0xF7})
      .note_on(0, 1, 38, 100)
      .port(0, 1)
      .note_on(0, 10, 42, 100);
  std::string path = write(song, "drums.mid");
  int status = -1;
  std::string out = run("-Ol -D 27 '" + path + "'", status);
  EXPECT_EQ(status, 0) << out;
  const std::vector<std::string> expected = {
      "Drumset 0 38 (start at 0:00, 1 times note on)",
      "Drumset 0 42 (start at 0:00, 1 times note on)",
  };
  EXPECT_EQ(report_lines(out), expected) << out;
}

TEST_F(ListModeProgram, TwentyThousandTracksAreReadInWellUnderASecond) {
  // Every track strikes 8 drum notes within the first beat, so each one's events fall
  // between those of all the others: reading them one track after another into a
  // sorted list took half a minute.
  constexpr int kTracks = 20000;
  SmfBuilder song(1, 480);
  song.running_status(testing::RunningStatus::Standard);
  for (int t = 0; t < kTracks; ++t) {
    song.track();
    for (int i = 0; i < 8; ++i) song.note_on(i == 0 ? t % 40 : 50, 9, 35 + (t + i) % 46, 100);
  }
  const std::string path = write(song, "tracks.mid");
  testing::ProgramRun run(MELVANOR_BINARY, {"-Ol", path});
  const testing::ProgramResult r = testing::run_program(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Well under a second here; the margin is for loaded and instrumented builds.
  EXPECT_LT(r.seconds, 5.0);
  int notes = 0;
  for (const std::string& line : report_lines(r.out)) {
    ASSERT_EQ(line.rfind("Drumset 0 ", 0), 0u) << line;
    notes += std::stoi(line.substr(line.find(", ") + 2));
  }
  EXPECT_EQ(notes, 8 * kTracks);
}

TEST_F(ListModeProgram, QuietInterfaceShowsNoListAndBadSongsAreSkipped) {
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100);
  std::string path = write(song, "song.mid");
  std::string bad = dir_ + "/bad.mid";
  ASSERT_TRUE(SmfBuilder(0, 480).header_division(0).write(bad));
  int status = -1;
  std::string out = run("-Ol '" + bad + "' '" + path + "'", status);
  EXPECT_NE(out.find(bad + ": Corrupt MIDI file."), std::string::npos) << out;
  EXPECT_EQ(report_lines(out), std::vector<std::string>{"Tonebank 0 0 (start at 0:00, 1 times note on)"}) << out;
  out = run("-idq -Ol '" + path + "'", status);
  EXPECT_TRUE(report_lines(out).empty()) << out;
}

}  // namespace
}  // namespace melvanor
