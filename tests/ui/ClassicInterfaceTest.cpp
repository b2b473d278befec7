// The classic full-screen console interface on a terminal in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/OutputMode.h"
#include "synth/Engine.h"
#include "synth/Voice.h"
#include "ui/ClassicInterface.h"
#include "ui/FakeTerminal.h"

namespace melvanor::ui {
namespace {

using namespace common;

class ClassicInterfaceTest : public FullScreenTest<ClassicInterface> {
 protected:
  // The command of these keys.
  std::pair<int32_t, int32_t> read(std::initializer_list<int> keys) {
    terminal_->keys(keys);
    // The qualified name is needed because this overload hides the base one. The base read()
    // pushes the waiting keys into curses before it asks the interface for a command.
    return FullScreenTest::read();
  }
};

TEST_F(ClassicInterfaceTest, DrawsItsHeaderAndChannelTable) {
  ASSERT_TRUE(open_at(24, 80, true));
  EXPECT_EQ(FakeTerminal::row(0).substr(0, 14), "Melvanor v0.2i");
  EXPECT_EQ(FakeTerminal::row(1).substr(0, 45), "Press 'h' for help with keys, or 'q' to quit.");
  EXPECT_EQ(FakeTerminal::row(3).substr(0, 5), "File:");
  const std::string time_row = FakeTerminal::row(4);
  EXPECT_EQ(time_row.substr(0, 5), "Time:");
  EXPECT_EQ(time_row[13], '/');
  EXPECT_EQ(time_row.substr(40, 15), "Voices:    / 32");
  EXPECT_EQ(time_row.substr(60, 14), "Master volume:");
  EXPECT_EQ(FakeTerminal::row(5), std::string(80, '_'));
  EXPECT_EQ(FakeTerminal::row(6).substr(0, 3), "Ch ");
  EXPECT_EQ(FakeTerminal::row(6).substr(60), "Prg Vol Exp Pan S B ");
  EXPECT_EQ(FakeTerminal::row(7), std::string(80, '-'));
  EXPECT_EQ(FakeTerminal::row(8).substr(0, 3), "01 ");
  // The sixteen channels take rows 8 to 23, so 24 rows is the least height that shows the whole
  // table.
  EXPECT_EQ(FakeTerminal::row(23).substr(0, 3), "16 ");

  const int32_t rate = output_rate();
  static char name[] = "dir/song.mid";
  ui_->event({EventPlayFile, reinterpret_cast<intptr_t>(name)});
  // The total time is given in samples, so 125 * rate is 125 seconds and shows as 2:05. The
  // running time in the next event is already in seconds.
  ui_->event({EventTotalTime, 125 * rate});
  ui_->event({EventTimeVoices, 3, 12});
  ui_->event({EventMasterVolume, 70});
  EXPECT_EQ(FakeTerminal::row(3).substr(0, 19), "File: dir/song.mid ");
  EXPECT_TRUE(FakeTerminal::bold(3, 6));
  EXPECT_EQ(FakeTerminal::row(4).substr(0, 21), "Time:   0:03 /   2:05");
  EXPECT_EQ(FakeTerminal::row(4).substr(48, 2), "12");
  EXPECT_EQ(FakeTerminal::row(4).substr(75), "070 %");
}

TEST_F(ClassicInterfaceTest, TheMessageLayoutHasAWindowBelowTheHeader) {
  ASSERT_TRUE(open_at(12, 80, false));
  // Passing curscr reads what was last refreshed to the terminal, whichever window drew it. The
  // messages below go to a window of their own, so their rows are counted on the whole screen.
  EXPECT_EQ(FakeTerminal::row(4, curscr).substr(0, 13), "Playing time:");
  message(MessageKind::Warning, MessageLevel::Normal, "watch out");
  message(MessageKind::Text, MessageLevel::Verbose, "la la");
  message(MessageKind::Fatal, MessageLevel::Normal, "gone");
  // Only the fatal message holds the screen here; the warning passes without a wait, unlike in
  // trace mode.
  EXPECT_EQ(g_waits, std::vector<uint32_t>{2000});
  // The window starts at row 6 of the screen.
  EXPECT_EQ(FakeTerminal::row(6, curscr).substr(0, 9), "watch out");
  EXPECT_TRUE(FakeTerminal::bold(6, 0, curscr));
  EXPECT_EQ(FakeTerminal::row(7, curscr).substr(0, 5), "la la");
  EXPECT_EQ(FakeTerminal::row(8, curscr).substr(0, 4), "gone");
  EXPECT_TRUE(FakeTerminal::reverse(8, 0, curscr));
}

TEST_F(ClassicInterfaceTest, TraceModeShowsOnlyProblemsOnRowTwoForAWhile) {
  ASSERT_TRUE(open_at(24, 80, true));
  message(MessageKind::Info, MessageLevel::Normal, "quiet");
  message(MessageKind::Warning, MessageLevel::Normal, "warned");
  message(MessageKind::Error, MessageLevel::Normal, "failed");
  // One second for the warning, then two for the error. The info message asks for no wait, so an
  // extra entry here would mean it had been shown and held.
  EXPECT_EQ(g_waits, (std::vector<uint32_t>{1000, 2000}));
  EXPECT_EQ(FakeTerminal::row(2), std::string(80, ' '));  // cleared after the hold
}

TEST_F(ClassicInterfaceTest, NotesShowVelocityDigits) {
  ASSERT_TRUE(open_at(24, 80, true));
  const int row = 8 + 2;
  // Notes wrap around the 56 columns of the note area: 60 % 56 = 4 puts this one in column 7,
  // which notes 4 and 116 share.
  const int col = 3 + 60 % 56;
  ui_->event({EventNote, synth::VoicePlaying, 2, 60, 64});
  EXPECT_EQ(FakeTerminal::at(row, col), '5');
  EXPECT_TRUE(FakeTerminal::bold(row, col));
  // The same cell goes through the states of a voice: a bold digit while playing, the plain digit
  // once released, a comma while dying and a dot when free. The events must stay in this order,
  // since each expectation looks at what the latest event left there.
  ui_->event({EventNote, synth::VoiceReleased, 2, 60, 64});
  EXPECT_EQ(FakeTerminal::at(row, col), '5');
  EXPECT_FALSE(FakeTerminal::bold(row, col));
  ui_->event({EventNote, synth::VoiceDying, 2, 60, 64});
  EXPECT_EQ(FakeTerminal::at(row, col), ',');
  ui_->event({EventNote, synth::VoiceFree, 2, 60, 64});
  EXPECT_EQ(FakeTerminal::at(row, col), '.');
  // Channels beyond 16 have no row.
  const std::string last = FakeTerminal::row(23);
  // Channels count from 0, so 16 is the seventeenth and would land on row 24, one past the last
  // row of the screen.
  ui_->event({EventNote, synth::VoicePlaying, 16, 60, 64});
  EXPECT_EQ(FakeTerminal::row(23), last);
}

TEST_F(ClassicInterfaceTest, ControllerFieldsInPercent) {
  ASSERT_TRUE(open_at(24, 80, true));
  const int row = 8;
  ui_->event({EventProgram, 0, 5, 0});
  ui_->event({EventVolume, 0, 127});
  ui_->event({EventExpression, 0, 64});
  ui_->event({EventPanning, 0, 32});
  ui_->event({EventSustain, 0, 1});
  ui_->event({EventPitchBend, 0, 9000});
  // Volume 127 is 100 percent and expression 64 is 50. Pan 32 is half way to the left, -50, and a
  // bend of 9000 lies above the centre 8192, hence '+'.
  EXPECT_EQ(FakeTerminal::row(row).substr(60), "005 100  50 -50 S + ");
  ui_->event({EventPanning, 0, 100});
  ui_->event({EventModulation, 0, 3});
  // The bend and the modulation wheel share the last column: '=' replaces the '+', and a wheel
  // back at 0 leaves the column blank.
  EXPECT_EQ(FakeTerminal::row(row).substr(72), "+56 S = ");
  ui_->event({EventModulation, 0, 0});
  ui_->event({EventSustain, 0, 0});
  EXPECT_EQ(FakeTerminal::row(row).substr(72), "+56     ");
}

// The reset redraws every row from the channels; a centred bend with the wheel on
// shows the wheel's mark.
TEST_F(ClassicInterfaceTest, ResetRedrawsTheChannelsFromTheirState) {
  ASSERT_TRUE(open_at(24, 40, true));
  // This digit lands in column 3 + 60 % 16 = 15. The reset has to wipe it, which the row of dots
  // below proves.
  ui_->event({EventNote, synth::VoicePlaying, 0, 60, 100});
  synth::Channel& ch = synth::engine().channels[1];
  // The engine's channels are shared by the whole process, so the copy is put back right after the
  // reset has drawn the row, before later tests can see the changes.
  const synth::Channel saved = ch;
  ch.program = 7;
  ch.panning = 20;
  ch.modulationDepth = 2;
  ch.pitchBend = 8192;
  ui_->event({EventReset});
  ch = saved;
  EXPECT_EQ(FakeTerminal::row(8).substr(0, 20), "01 ................ ");
  // With 40 columns the fields start at 40 - 20 = 20. Pan 20 lies 44 left of the centre, and 44 *
  // 100 / 64 = 68.75 shows as -68. Volume and expression are whatever the channel already held.
  EXPECT_EQ(FakeTerminal::row(9).substr(20), "007  70 100 -68   = ");
}

TEST_F(ClassicInterfaceTest, KeysMapStraightToCommands) {
  ASSERT_TRUE(open_at(24, 80, true));
  const int32_t rate = output_rate();
  struct Case {
    int key;
    int32_t code;
    int32_t value;  // -12345: not looked at
  };
  // Seeking moves by one second, which is as many samples as the output rate. -1 is a real value
  // for some keys, so the marker for an unchecked value has to be a different number.
  const Case cases[] = {
      {'+', CmdKeyUp, 1},          {'-', CmdKeyDown, -1},           {'1', CmdReverbSetting1, -1},
      {'2', CmdReverbSetting1, 0}, {'6', CmdReverbSetting2, 1},     {'<', CmdSpeedDown, 1},
      {'>', CmdSpeedUp, 1},        {'O', CmdVoiceIncrease, 1},      {'o', CmdVoiceDecrease, 1},
      {'V', CmdChangeVolume, 10},  {KEY_UP, CmdChangeVolume, 10},   {'v', CmdChangeVolume, -10},
      {KEY_DOWN, CmdChangeVolume, -10}, {'b', CmdBackward, rate},  {KEY_LEFT, CmdBackward, rate},
      {'f', CmdForward, rate},     {KEY_RIGHT, CmdForward, rate},   {'g', CmdIgnored, -12345},
      {'n', CmdNext, -12345},      {KEY_NPAGE, CmdNext, -12345},    {'p', CmdPrevious, -12345},
      {KEY_PPAGE, CmdPrevious, -12345}, {'q', CmdQuit, -12345},    {KEY_END, CmdQuit, -12345},
      {'r', CmdRestart, -12345},   {KEY_HOME, CmdRestart, -12345},  {'s', CmdTogglePause, -12345},
      // Everything else is passed over silently.
      {'t', CmdNone, -12345},      {'x', CmdNone, -12345},          {'d', CmdNone, -12345},
      {'\n', CmdNone, -12345},
  };
  for (const Case& c : cases) {
    const auto [code, value] = read({c.key});
    EXPECT_EQ(code, c.code) << c.key;
    if (c.value != -12345) {
      EXPECT_EQ(value, c.value) << c.key;
    }
  }
  EXPECT_EQ(ui_->screen().beeps(), 0);
  // Keys without a result do not stop the reading: 't' then 'n' gives "next".
  EXPECT_EQ(read({'t', 'x', 'n'}).first, CmdNext);
  // A selected channel (bold number) makes 'd' toggle its drums; the selection wraps.
  EXPECT_EQ(read({'c', 'c', 'd'}), command(CmdToggleDrumChannel, 1));
  EXPECT_TRUE(FakeTerminal::bold(9, 0));
  EXPECT_FALSE(FakeTerminal::bold(8, 0));
  // Between channel 0 and channel 15 lies a stop with nothing selected. From channel 1 the three
  // steps therefore go to 0, to none and to 15; 'd' itself leaves the selection alone.
  EXPECT_EQ(read({'C', 'C', 'C', 'd'}), command(CmdToggleDrumChannel, 15));
}

TEST_F(ClassicInterfaceTest, HelpTogglesTwoLinesAtTheTop) {
  ASSERT_TRUE(open_at(24, 80, false));
  EXPECT_EQ(read({'h'}).first, CmdNone);
  EXPECT_TRUE(ui_->help_shown());
  EXPECT_EQ(FakeTerminal::row(0, curscr).substr(0, 20), "V/Up=Louder    b/Lef");
  EXPECT_TRUE(FakeTerminal::reverse(0, 0, curscr));
  EXPECT_EQ(FakeTerminal::row(1, curscr).substr(0, 20), "v/Down=Softer  f/Rig");
  // F1 and '?' toggle the same state as 'h'. Closing the help must bring the header lines back,
  // since the help is drawn over them.
  EXPECT_EQ(read({KEY_F(1)}).first, CmdNone);
  EXPECT_FALSE(ui_->help_shown());
  EXPECT_EQ(FakeTerminal::row(0, curscr).substr(0, 14), "Melvanor v0.2i");
  EXPECT_EQ(read({'?'}).first, CmdNone);
  EXPECT_TRUE(ui_->help_shown());
}

// At 24 columns or fewer the note area keeps one position; a message window needs a
// row below the header.
TEST_F(ClassicInterfaceTest, SmallScreens) {
  ASSERT_TRUE(open_at(24, 24, true));
  ui_->event({EventNote, synth::VoicePlaying, 0, 100, 127});
  EXPECT_EQ(FakeTerminal::at(8, 3), '9');
  ui_->close();
  // The old terminal has to go before open_at() builds the next one. Otherwise its destructor
  // would run after the new constructor and clear the size and the streams just set.
  terminal_.reset();
  // Below 75 columns the voices would run into "Master volume:": they are left out.
  ASSERT_TRUE(open_at(24, 60, true));
  ui_->event({EventTimeVoices, 5, 12});
  ui_->event({EventMasterVolume, 70});
  // The volume takes the last 20 columns, from 40 at this width. The voices field covers 40 to 54,
  // so both fit from 55 + 20 = 75 columns.
  EXPECT_EQ(FakeTerminal::row(4).substr(40), "Master volume: 070 %");
  ui_->event({EventReset});
  ui_->close();
  terminal_.reset();
  ::testing::internal::CaptureStderr();
  // The header fills rows 0 to 5, so six rows leave nothing for messages and seven leave one row.
  EXPECT_FALSE(open_at(6, 80, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Screen is too small.\n");
  terminal_.reset();
  EXPECT_TRUE(open_at(7, 80, false));
}

}  // namespace
}  // namespace melvanor::ui
