// The full-screen console interface on a terminal in memory: the screens it draws, the
// fields the interface events update, its keys and prompts, and its play-list loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/OutputMode.h"
#include "common/Settings.h"
#include "fixtures/SmfBuilder.h"
#include "midi/EventList.h"
#include "synth/Engine.h"
#include "synth/TraceQueue.h"
#include "synth/Voice.h"
#include "support/TempDir.h"
#include "ui/FakeTerminal.h"
#include "ui/NewInterface.h"

namespace melvanor::ui {
namespace {

using common::InterfaceEvent;
using namespace common;

// Runs NewInterface on the fake terminal of FullScreenTest. A test opens a screen with
// open_at(rows, columns, trace), queues input with keys() and type(), lets read() consume it, then
// looks at the drawn cells, the command returned, the beeps and the waits recorded in g_waits.
// Interface events go straight to ui_->event(), so no song has to play. Engine and settings values
// a test changes are put back by that test before it ends.
class NewInterfaceTest : public FullScreenTest<NewInterface> {
 protected:
  // The trace queue is initialised and made immediate before the base fixture is set up, and
  // initialised again once the base is torn down, so its setup encloses the whole life of the
  // interface.
  void SetUp() override {
    synth::trace_init();
    synth::trace_set_immediate(true);
    FullScreenTest::SetUp();
  }
  void TearDown() override {
    FullScreenTest::TearDown();
    synth::trace_init();
  }
  void keys(std::initializer_list<int> sequence) { terminal_->keys(sequence); }
  void type(const std::string& text) { terminal_->text(text); }
  // Appends to the list behind the interface's back, so rebuild() has to follow for the pages to
  // cover the new entries. The names go in as they are and need not exist on disk.
  void entries(std::vector<std::string> names) {
    for (std::string& n : names) ui_->pages().entries().push_back(PlayListEntry{n, "", nullptr});
    ui_->pages().rebuild();
  }
  int32_t beeps() const { return ui_->screen().beeps(); }
};

TEST_F(NewInterfaceTest, NeedsEightRows) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_at(7, 80, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Screen is too small.\n");
  EXPECT_FALSE(ui_->screen().started());
  EXPECT_EQ(ui_->opened, 0);
  // The terminal of the failed attempt has to go before open_at() can make another. Tests whose
  // interface did start call close() first and reset the terminal after it.
  terminal_.reset();
  EXPECT_TRUE(open_at(8, 80, false));
}

TEST_F(NewInterfaceTest, DrawsTheFixedScreenOfTheTraceLayout) {
  ASSERT_TRUE(open_at(24, 80, true));
  EXPECT_EQ(FakeTerminal::row(0).substr(0, 14), "Melvanor v0.2i");
  EXPECT_EQ(FakeTerminal::row(2).substr(0, 5), "File:");
  EXPECT_EQ(FakeTerminal::row(3).substr(0, 6), "Title:");
  const std::string time_row = FakeTerminal::row(4);
  EXPECT_EQ(time_row.substr(0, 5), "Time:");
  EXPECT_EQ(time_row[12], '/');
  // The count sits in columns 47 to 49 and stays blank until the first EventTimeVoices; the limit
  // after the slash is drawn at once.
  EXPECT_EQ(time_row.substr(40, 15), "Voices:    / 32");
  EXPECT_EQ(time_row.substr(60, 14), "Master volume:");
  EXPECT_EQ(FakeTerminal::row(5), std::string(80, '-'));
  // Three columns of channel number come first, then one column per semitone, so the gaps between
  // letters are the sharps: c is at column 3, d at 5, e at 7 and f at 8. The pattern repeats every
  // 12 columns over 48 note positions.
  EXPECT_EQ(FakeTerminal::row(6).substr(0, 27), "Ch c d ef g a bc d ef g a b");
  EXPECT_EQ(FakeTerminal::row(6).substr(60), "Prg Vol Exp Pan S B ");
  EXPECT_EQ(FakeTerminal::row(7).substr(0, 51), "01 " + std::string(48, '.'));
  // Channel n, counted from 0, is drawn on row 7 + n, so the sixteenth ends on row 22 and leaves
  // row 23 for the help line.
  EXPECT_EQ(FakeTerminal::row(22).substr(0, 3), "16 ");
  EXPECT_EQ(FakeTerminal::row(23).substr(0, 45), "Press 'h' for help with keys, or 'q' to quit.");
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Channels);
}

TEST_F(NewInterfaceTest, TheMessageLayoutHasTheHelpLineOnRowOne) {
  ASSERT_TRUE(open_at(24, 80, false));
  EXPECT_EQ(FakeTerminal::row(1).substr(0, 45), "Press 'h' for help with keys, or 'q' to quit.");
  EXPECT_EQ(FakeTerminal::row(6), std::string(80, ' '));
  ASSERT_NE(ui_->message_window(), nullptr);
  // The messages get 24 - 7 = 17 rows. Positions read with this window are relative to its own top
  // left corner, not to the screen.
  EXPECT_EQ(getmaxy(ui_->message_window()), 17);
  message(MessageKind::Warning, MessageLevel::Normal, "careful\tnow");
  // The escape byte must come out as a dot: sent raw, ESC [2J would clear a real terminal. The tab
  // in the message before it becomes a single space for the same reason of keeping the columns
  // predictable.
  message(MessageKind::Error, MessageLevel::Normal, "broken\x1b[2J");
  message(MessageKind::Info, MessageLevel::Detail, "not shown at verbosity 1");
  WINDOW* w = ui_->message_window();
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 12), "careful now ");
  EXPECT_TRUE(FakeTerminal::bold(0, 0, w));
  EXPECT_EQ(FakeTerminal::row(1, w).substr(0, 11), "broken.[2J ");
  EXPECT_TRUE(FakeTerminal::reverse(1, 0, w));
  EXPECT_EQ(FakeTerminal::row(2, w), std::string(80, ' '));
  EXPECT_TRUE(g_waits.empty());
  // In this layout the warning and the error scroll by without a wait, and the fatal message is
  // what holds the screen for 2000 ms.
  message(MessageKind::Fatal, MessageLevel::Normal, "the end");
  EXPECT_EQ(g_waits, std::vector<uint32_t>{2000});
}

TEST_F(NewInterfaceTest, MessagesInTraceModeReplaceRowOne) {
  ASSERT_TRUE(open_at(24, 40, true));
  message(MessageKind::Info, MessageLevel::Normal, "line\none\rand\ttabs %s", std::string(100, 'x').c_str());
  // The text is cut one short of the width: 18 characters of message and 21 x's make 39, and
  // column 40 stays blank. Newline, carriage return and tab each turn into one space.
  EXPECT_EQ(FakeTerminal::row(1), "line one and tabs " + std::string(21, 'x') + " ");
  EXPECT_FALSE(FakeTerminal::reverse(1, 0));
  EXPECT_TRUE(g_waits.empty());
  message(MessageKind::Error, MessageLevel::Normal, "bad");
  EXPECT_EQ(FakeTerminal::row(1).substr(0, 4), "bad ");
  EXPECT_TRUE(FakeTerminal::reverse(1, 0));
  // With a single row for messages the next one overwrites the last, and here an error already
  // waits 2000 ms, which it does not do in the message layout.
  EXPECT_EQ(g_waits, std::vector<uint32_t>{2000});
}

TEST_F(NewInterfaceTest, EventsUpdateTheHeaderAndChannelFields) {
  ASSERT_TRUE(open_at(24, 80, true));
  const int32_t rate = output_rate();
  // The event carries just the address, cast to an integer, so the array is static and outlives
  // the call. The BEL byte in the name is shown as a dot, giving "walk..mid".
  static char name[] = "songs/walk\x07.mid";
  ui_->event({EventPlayFile, reinterpret_cast<intptr_t>(name)});
  // The total time is given in samples, the current time in whole seconds: 185 * rate becomes 3:05
  // and a plain 61 becomes 1:01.
  ui_->event({EventTotalTime, 185 * rate});
  ui_->event({EventTimeVoices, 61, 7});
  ui_->event({EventMasterVolume, 70});
  EXPECT_EQ(FakeTerminal::row(2).substr(0, 22), "File: songs/walk..mid ");
  EXPECT_TRUE(FakeTerminal::bold(2, 6));
  EXPECT_EQ(FakeTerminal::row(4).substr(0, 22), "Time:  1:01 /  3:05   ");
  EXPECT_EQ(FakeTerminal::row(4).substr(47, 3), "  7");
  EXPECT_EQ(FakeTerminal::row(4).substr(75), "070 %");
  EXPECT_TRUE(FakeTerminal::bold(4, 75));

  const int row = 7 + 3;  // channel 4
  ui_->event({EventProgram, 3, 41, 0});
  ui_->event({EventVolume, 3, 100});
  ui_->event({EventExpression, 3, 5});
  ui_->event({EventPanning, 3, 32});
  ui_->event({EventSustain, 3, 127});
  ui_->event({EventPitchBend, 3, 9000});
  // Panning is shown relative to the centre 64, so 32 reads -32 and 100 later reads +36. The bend
  // mark in column 78 compares with the centre 8192: 9000 gives '>' and 100 gives '<'. Column 59
  // is blank because no note is sounding.
  EXPECT_EQ(FakeTerminal::row(row).substr(59), " 041 100   5 -32 S > ");
  EXPECT_FALSE(FakeTerminal::bold(row, 60));
  // Modulation takes over the bend column with '='. A bend that arrives meanwhile is remembered,
  // so turning modulation off reveals '<' for 100 and not the earlier '>'.
  ui_->event({EventModulation, 3, 10});
  EXPECT_EQ(FakeTerminal::at(row, 78), '=');
  ui_->event({EventPitchBend, 3, 100});  // kept while the wheel is on
  EXPECT_EQ(FakeTerminal::at(row, 78), '=');
  ui_->event({EventModulation, 3, 0});
  EXPECT_EQ(FakeTerminal::at(row, 78), '<');
  ui_->event({EventPanning, 3, 100});
  ui_->event({EventSustain, 3, 0});
  EXPECT_EQ(FakeTerminal::row(row).substr(72, 5), "+36  ");
  // Drum channels show their program bold.
  synth::engine().drumChannels = 1u << 9;
  ui_->event({EventProgram, 9, 0, 0});
  EXPECT_TRUE(FakeTerminal::bold(7 + 9, 60));
  synth::engine().drumChannels = 0;
  // Channels 16..31 have no row; the header and row 23 stay as they are.
  const std::string last = FakeTerminal::row(23);
  for (int code : {EventProgram, EventVolume, EventPanning, EventPitchBend}) ui_->event({code, 20, 1, 0});
  // A note event has the voice state in front of the channel, unlike the other channel events,
  // where the channel comes first. Channel 20 would land on row 27, outside the screen.
  ui_->event({EventNote, synth::VoicePlaying, 20, 60, 100});
  ui_->event({EventVolume, 99, 1});
  EXPECT_EQ(FakeTerminal::row(23), last);
}

TEST_F(NewInterfaceTest, NotesShowLettersOrVelocityDigits) {
  ASSERT_TRUE(open_at(24, 80, true));
  const int row = 7;
  // Notes 48 apart share a column. Note 60 gives 3 + 12 = 15, the second c of the heading, and
  // column 59 marks a channel with a sounding note.
  const int col = 3 + 60 % 48;
  ui_->event({EventNote, synth::VoicePlaying, 0, 60, 127});
  EXPECT_EQ(FakeTerminal::at(row, col), 'c');
  EXPECT_TRUE(FakeTerminal::reverse(row, col));
  EXPECT_EQ(FakeTerminal::at(row, 59), '*');
  EXPECT_TRUE(FakeTerminal::bold(row, 59));
  // Switches the note cells from letters to velocity digits; the events after it are drawn in the
  // new style.
  keys({'%'});
  EXPECT_EQ(read().first, CmdNone);
  struct Step {
    int state;
    int velocity;
    char shown;
    bool bold;
    bool reverse;
  };
  // The digits fit velocity * 10 / 128 rounded down: 127 gives 9, 12 gives 0 and 64 gives 5. The
  // state picks the attribute, reverse for playing, bold for held and plain for released, while
  // dying and free voices show a mark in place of the digit.
  const Step steps[] = {
      {synth::VoicePlaying, 127, '9', false, true}, {synth::VoicePlaying, 12, '0', false, true},
      {synth::VoiceHeld, 64, '5', true, false},     {synth::VoiceReleased, 64, '5', false, false},
      {synth::VoiceDying, 64, ',', false, false},   {synth::VoiceFree, 64, '.', false, false},
  };
  for (const Step& s : steps) {
    // The steps use note 61, one column to the right, so note 60 keeps playing throughout and the
    // '*' survives even when 61 becomes free.
    ui_->event({EventNote, s.state, 0, 61, s.velocity});
    EXPECT_EQ(FakeTerminal::at(row, col + 1), s.shown) << s.state << " " << s.velocity;
    EXPECT_EQ(FakeTerminal::bold(row, col + 1), s.bold) << s.state;
    EXPECT_EQ(FakeTerminal::reverse(row, col + 1), s.reverse) << s.state;
  }
  // The sounding mark goes when the channel's last note stops.
  EXPECT_EQ(FakeTerminal::at(row, 59), '*');
  // A release is enough to count as stopped for the mark; the voice need not be free yet.
  ui_->event({EventNote, synth::VoiceReleased, 0, 60, 127});
  EXPECT_EQ(FakeTerminal::at(row, 59), ' ');
}

// On screens too narrow for the fields every column stays on the screen and no note
// position divides by zero.
TEST_F(NewInterfaceTest, NarrowScreensKeepEveryFieldOnTheScreen) {
  for (int cols : {1, 10, 24, 30}) {
    ASSERT_TRUE(open_at(24, cols, true)) << cols;
    static char name[] = "a/very/long/name/of/a/song.mid";
    ui_->event({EventPlayFile, reinterpret_cast<intptr_t>(name)});
    ui_->event({EventMasterVolume, 800});
    for (int note : {0, 60, 127}) ui_->event({EventNote, synth::VoicePlaying, 0, note, 100});
    for (int code : {EventProgram, EventVolume, EventExpression, EventPanning, EventSustain, EventPitchBend,
                     EventModulation}) {
      ui_->event({code, 1, 30, 0});
    }
    // The pairs open and leave the list and the help, and two 'c' select channel index 1, the one
    // that just got events. 'J' then leaves a prompt open for the digits.
    keys({'l', 'l', 'h', 'h', 'c', 'c', 'J'});
    read();
    type("12345678901234567890");
    read();
    // The line keeps all 20 digits even on a one-column screen, since the width limits what is
    // drawn and not what is stored. For the rest, this test passes by getting through the drawing
    // at each width.
    EXPECT_EQ(ui_->editor().length(), 20u) << cols;
    keys({27});
    read();
    ui_->close();
    terminal_.reset();
  }
}

// Below 75 columns the voices would run into "Master volume:": they are left out.
TEST_F(NewInterfaceTest, NarrowScreensLeaveOutTheVoices) {
  ASSERT_TRUE(open_at(24, 60, true));
  ui_->event({EventTimeVoices, 5, 12});
  ui_->event({EventMasterVolume, 70});
  EXPECT_EQ(FakeTerminal::row(4).substr(0, 12), "Time:  0:05 ");
  // The volume field is 20 wide and ends at the right edge, so it starts at column 40 here and at
  // 60 on 80 columns. The voices take columns 40 to 54, which first fit beside it when the width
  // minus 20 reaches 55, at 75 columns.
  EXPECT_EQ(FakeTerminal::row(4).substr(40), "Master volume: 070 %");
}

TEST_F(NewInterfaceTest, KeysGiveCommandsWithTheRepeatCount) {
  ASSERT_TRUE(open_at(24, 80, false));
  const int32_t rate = output_rate();
  // Each Ctrl-U doubles the repeat count, so three give 8 and the command carries eight seconds in
  // samples. The next plain 'f' is back to one second, because a key uses the count up.
  keys({21, 21, 21, 'f'});  // Ctrl-U three times
  EXPECT_EQ(read(), command(CmdForward, 8 * rate));
  keys({'f'});
  EXPECT_EQ(read(), command(CmdForward, 1 * rate));
  keys({21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 'V'});
  // Ten doublings would make 1024, but the count stops at 256, and 256 steps of 10 give 2560.
  EXPECT_EQ(read(), command(CmdChangeVolume, 2560));

  struct Case {
    int key;
    int32_t code;
    int32_t value;
  };
  // Volume and key commands carry their direction in the sign, while speed and voice commands
  // carry a positive amount and have the direction in the code. Codes 2 and 22 are Ctrl-B and
  // Ctrl-V. 'N' lowers the volume here but moves the selection in the list view.
  const Case cases[] = {
      {'b', CmdBackward, rate},   {KEY_LEFT, CmdBackward, rate}, {2, CmdBackward, rate},
      {KEY_RIGHT, CmdForward, rate}, {'V', CmdChangeVolume, 10}, {'v', CmdChangeVolume, -10},
      {KEY_UP, CmdChangeVolume, 10}, {KEY_DOWN, CmdChangeVolume, -10}, {'N', CmdChangeVolume, -10},
      {KEY_NPAGE, CmdNext, -12345}, {22, CmdNext, -12345}, {KEY_PPAGE, CmdPrevious, -12345},
      {'+', CmdKeyUp, 1}, {'-', CmdKeyDown, -1}, {'1', CmdReverbSetting1, -1}, {'3', CmdReverbSetting1, 1},
      {'4', CmdReverbSetting2, -1}, {'5', CmdReverbSetting2, 0}, {'<', CmdSpeedDown, 1}, {'>', CmdSpeedUp, 1},
      {'O', CmdVoiceIncrease, 1}, {'o', CmdVoiceDecrease, 1}, {'g', CmdIgnored, 0}, {'n', CmdNext, 0},
      {'p', CmdPrevious, 0}, {'r', CmdRestart, 0}, {KEY_HOME, CmdRestart, 0}, {'s', CmdTogglePause, 0},
  };
  for (const Case& c : cases) {
    keys({c.key});
    const auto [code, value] = read();
    EXPECT_EQ(code, c.code) << c.key;
    // -12345 in the table marks a command whose value is not compared.
    if (c.value != -12345) {
      EXPECT_EQ(value, c.value) << c.key;
    }
  }
  EXPECT_EQ(beeps(), 0);
  // Unknown keys, and Enter outside the list, beep and give nothing.
  keys({'x', '\n', 'Z', '/'});
  // A key that gives no command does not end read(); it goes on to the next one, so a single call
  // takes all four keys and beeps four times.
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 4);
  // Outside trace mode there is no channel to select.
  keys({'c', 'd'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 4);
}

TEST_F(NewInterfaceTest, QuitFlushesTheTraceAndWaitsASecond) {
  ASSERT_TRUE(open_at(24, 80, false));
  keys({'q'});
  EXPECT_EQ(read().first, CmdQuit);
  keys({KEY_END});
  EXPECT_EQ(read().first, CmdQuit);
  EXPECT_EQ(g_waits, (std::vector<uint32_t>{1000, 1000}));
}

TEST_F(NewInterfaceTest, SelectedChannelShowsItsInstrumentAndTogglesDrums) {
  ASSERT_TRUE(open_at(24, 80, true));
  keys({'d'});
  EXPECT_EQ(read().first, CmdNone);  // no channel selected yet
  keys({'c', 'c', 'd'});
  EXPECT_EQ(read(), command(CmdToggleDrumChannel, 1));
  EXPECT_EQ(FakeTerminal::row(8).substr(0, 16), "02 Bank 0 Prog 0");
  EXPECT_TRUE(FakeTerminal::bold(8, 0));
  // Events of the selected channel leave its row alone.
  ui_->event({EventNote, synth::VoicePlaying, 1, 60, 100});
  ui_->event({EventVolume, 1, 100});
  EXPECT_EQ(FakeTerminal::row(8).substr(0, 16), "02 Bank 0 Prog 0");
  // Moving on gives the row its notes back; the selection wraps over "none".
  keys({'C', 'C', 'C'});
  read();
  EXPECT_EQ(ui_->selected_channel(), 15);
  EXPECT_EQ(FakeTerminal::row(8).substr(0, 6), "02 ...");
  EXPECT_EQ(FakeTerminal::row(22).substr(0, 17), "16 Bank 0 Prog 0 ");
  synth::engine().drumChannels = 1u << 9;
  keys({21, 21, 'c', 'C'});  // 4 on from 15 (none, 1, 2, 3), then 1 back
  read();
  EXPECT_EQ(ui_->selected_channel(), 1);
  // Three doublings give 8 steps, from index 1 to 9. That channel is set as a drum channel above,
  // so its row names a drum set instead of bank and program.
  keys({21, 21, 21, 'c'});
  read();
  EXPECT_EQ(ui_->selected_channel(), 9);
  EXPECT_EQ(FakeTerminal::row(7 + 9).substr(0, 13), "10 Drumset 0 ");
  synth::engine().drumChannels = 0;
}

TEST_F(NewInterfaceTest, PlayListViewMovesAndWraps) {
  // Seven of the ten rows are taken, as in the larger layout, which leaves three per page: entries
  // 0 to 2 and then 3 and 4.
  ASSERT_TRUE(open_at(10, 80, false));  // pages of 3 entries
  entries({"a/one.mid", "two.mid", "three.mid", "four.mid", "five.mid"});
  ui_->pages().playing = 1;
  keys({'l'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(ui_->display_mode(), DisplayMode::List);
  WINDOW* w = ui_->list_window();
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 14), "000 (one.mid) ");
  EXPECT_EQ(FakeTerminal::row(1, w).substr(0, 14), "001*(two.mid) ");
  EXPECT_TRUE(FakeTerminal::reverse(0, 0, w));  // selected
  EXPECT_TRUE(FakeTerminal::reverse(1, 0, w));  // playing
  EXPECT_FALSE(FakeTerminal::reverse(2, 0, w));
  // Page down selects entry 3, the first of the second page, and Down moves to 4. That page holds
  // two entries, so its third row has to be blanked of what the first page drew there.
  keys({KEY_NPAGE, KEY_DOWN});
  read();
  EXPECT_EQ(ui_->pages().selected(), 4);
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 15), "003 (four.mid) ");
  EXPECT_EQ(FakeTerminal::row(2, w), std::string(80, ' '));
  // Down on the last entry of the last page selects entry 0 of page 1; Space plays it.
  keys({'N', ' '});
  EXPECT_EQ(read().first, CmdPlaySelected);
  EXPECT_EQ(ui_->pages().selected(), 0);
  // Up from entry 0 wraps to 4, and code 16, Ctrl-P, moves one further up to 3.
  keys({KEY_UP, 16});
  read();
  EXPECT_EQ(ui_->pages().selected(), 3);
  // Search by name, from the entry after the selected one.
  keys({'/'});
  // The search starts behind entry 3 and passes five.mid and one.mid before it wraps to two.mid,
  // entry 1. Repeating the pattern from there finds three.mid.
  type("t*");
  keys({'\n'});
  read();
  EXPECT_EQ(ui_->pages().selected(), 1);
  keys({'/', '\n'});  // empty: the last pattern again
  read();
  EXPECT_EQ(ui_->pages().selected(), 2);
  keys({'/'});
  // Case matters, so nothing matches. The selection stays at 2 and the bottom row reports it
  // without a beep.
  type("TWO");
  keys({'\n'});
  read();
  EXPECT_EQ(ui_->pages().selected(), 2);
  EXPECT_EQ(FakeTerminal::row(9).substr(0, 18), "Pattern not found ");
  EXPECT_TRUE(FakeTerminal::reverse(9, 0));
  keys({'l'});
  read();
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Messages);
  EXPECT_EQ(beeps(), 0);
}

TEST_F(NewInterfaceTest, JumpAcceptsOnlyEntriesOfTheList) {
  ASSERT_TRUE(open_at(24, 80, false));
  entries({"a.mid", "b.mid", "c.mid"});
  // Entries are numbered from 0, so 3 is one past the end of this list. A refused number closes
  // the prompt as well as beeping.
  keys({'J', '3', '\n'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(ui_->prompt(), PromptKind::None);
  keys({'J', 'x', '\n'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 2);
  keys({'J', '2', '\n'});
  EXPECT_EQ(read().first, CmdPlaySelected);
  EXPECT_EQ(ui_->pages().selected(), 2);
  // Up and Down step the number, within the list.
  keys({'J', KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_DOWN});
  read();
  EXPECT_EQ(ui_->editor().text(), "1");
  EXPECT_EQ(FakeTerminal::row(23).substr(0, 8), "Jump: 1 ");
  keys({'\n'});
  EXPECT_EQ(read().first, CmdPlaySelected);
  EXPECT_EQ(ui_->pages().selected(), 1);
  EXPECT_EQ(FakeTerminal::row(23), std::string(80, ' '));
}

TEST_F(NewInterfaceTest, DrumChannelPromptTakesChannelsOneToThirtyTwo) {
  ASSERT_TRUE(open_at(24, 80, false));
  synth::engine().drumChannels = 1u << 9;
  struct Case {
    const char* typed;
    int32_t code;
    int32_t value;
    bool beeps;
  };
  // Typed numbers count from 1 and the command's value from 0. Without a sign the channel is
  // toggled. '+' asks for a drum channel and '-' for a normal one, and each gives no command if
  // the channel is already so: channel 10 is a drum channel, hence nothing for "+10", while "-10"
  // toggles it. read() just returns the command and leaves the engine's bits alone, so the cases
  // do not affect each other.
  const Case cases[] = {
      {"0", CmdNone, 0, true},           {"33", CmdNone, 0, true},   {"", CmdNone, 0, true},
      {"x1", CmdNone, 0, true},          {"-", CmdNone, 0, true},    {"99999999999", CmdNone, 0, true},
      {"1", CmdToggleDrumChannel, 0, false}, {"32", CmdToggleDrumChannel, 31, false},
      {"10", CmdToggleDrumChannel, 9, false}, {"-10", CmdToggleDrumChannel, 9, false},
      {"+10", CmdNone, 0, false},        {"+3", CmdToggleDrumChannel, 2, false}, {"-3", CmdNone, 0, false},
  };
  for (const Case& c : cases) {
    const int32_t before = beeps();
    keys({'D'});
    type(c.typed);
    keys({'\n'});
    const auto [code, value] = read();
    EXPECT_EQ(code, c.code) << c.typed;
    if (code != CmdNone) {
      EXPECT_EQ(value, c.value) << c.typed;
    }
    EXPECT_EQ(beeps() - before, c.beeps ? 1 : 0) << c.typed;
    EXPECT_EQ(ui_->prompt(), PromptKind::None) << c.typed;
  }
  synth::engine().drumChannels = 0;
}

// Typed text stops at 1023 characters with a beep for each one refused; the line stays.
TEST_F(NewInterfaceTest, TheEditorLineIsBounded) {
  ASSERT_TRUE(open_at(24, 80, false));
  keys({'E'});
  read();
  for (int i = 0; i < 11; ++i) {
    type(std::string(100, 'a'));
    read();
  }
  EXPECT_EQ(ui_->editor().length(), 1023u);
  // 11 * 100 characters are typed and 1023 fit, so 77 are refused with a beep each.
  EXPECT_EQ(beeps(), 77);
  EXPECT_EQ(ui_->prompt(), PromptKind::ExtMode);
  // The visible part ends in '$' while the cursor is at the start.
  keys({1});
  read();
  EXPECT_EQ(FakeTerminal::row(23).substr(0, 12), "ExtMode> aaa");
  EXPECT_EQ(FakeTerminal::at(23, 79), '$');
  keys({7});  // Ctrl-G cancels with a beep
  read();
  EXPECT_EQ(ui_->prompt(), PromptKind::None);
  EXPECT_EQ(beeps(), 78);
}

int32_t g_parsed_errors = 0;
std::string g_parsed;
// Stands in for the option parser: it records the text and returns the error count chosen by the
// test. "bank" also changes a setting, so the caller has a tone bank change to notice.
int32_t fake_parser(const char* text) {
  g_parsed = text;
  if (g_parsed == "bank") settings().always_tone_bank = 3;
  return g_parsed_errors;
}

TEST_F(NewInterfaceTest, ExtensionModesGoThroughTheOptionParser) {
  ASSERT_TRUE(open_at(24, 80, false));
  set_extension_mode_parser(fake_parser);
  const int32_t always = settings().always_tone_bank;
  keys({'E'});
  type("wP");
  keys({'\n'});
  EXPECT_EQ(read(), command(CmdRestartHere, 1));
  EXPECT_EQ(g_parsed, "wP");
  keys({'E'});
  type("bank");
  keys({'\n'});
  // A changed tone bank needs a reload; other accepted modes restart the song where it is. When
  // the parser reports errors, as for "z" below, the prompt beeps and gives no command.
  EXPECT_EQ(read(), command(CmdReload, 1));
  g_parsed_errors = 1;
  keys({'E', 'z', '\n'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 1);
  g_parsed_errors = 0;
  settings().always_tone_bank = always;
  set_extension_mode_parser(nullptr);
}

TEST_F(NewInterfaceTest, MidiFilePromptCompletesLoadsAndRemembers) {
  testing::TempDir dir("new-interface");
  testing::SmfBuilder song(0, 480);
  // Meta text type 3 at tick 0 is the track name, which the list later shows as the song's title.
  song.track().text(0, 3, "Second song").note_on(0, 0, 60, 100).note_off(480, 0, 60);
  ASSERT_TRUE(song.write(dir.file("song1.mid")));
  ASSERT_TRUE(song.write(dir.file("song2.mid")));
  dir.write("notes.txt", "no song");
  const std::string root = dir.path().string() + "/";
  ASSERT_TRUE(open_at(24, 80, false));
  entries({root + "playing.mid", root + "after.mid"});

  // Pre-filled with the playing song's directory; Tab extends, a second Tab lists.
  keys({'L'});
  read();
  EXPECT_EQ(ui_->editor().text(), root);
  type("s");
  keys({'\t'});
  read();
  EXPECT_EQ(ui_->editor().text(), root + "song");
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Messages);
  keys({'\t'});
  read();
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Completions);
  WINDOW* w = ui_->list_window();
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 26), "Possible completions are: ");
  EXPECT_EQ(FakeTerminal::row(1, w).substr(0, 10), "song1.mid ");
  EXPECT_EQ(FakeTerminal::row(2, w).substr(0, 10), "song2.mid ");
  // "songx" matches neither file: the completion window says so and one beep follows, while the
  // typed text stays for the Backspace to correct.
  keys({'x', '\t'});
  read();
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 9), "No match ");
  EXPECT_EQ(beeps(), 1);

  // Loading inserts after the playing entry and plays it next.
  keys({KEY_BACKSPACE, '2', '.', 'm', 'i', 'd', '\n'});
  EXPECT_EQ(read().first, CmdNext);
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Messages);
  ASSERT_EQ(ui_->pages().count(), 3);
  EXPECT_EQ(ui_->pages().entries()[1].file_name, root + "song2.mid");
  EXPECT_EQ(ui_->pages().entries()[1].title, "Second song");

  // Not a song: a warning and a beep, nothing added.
  keys({'L', 21});
  type(root + "notes.txt");
  keys({'\n'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 2);
  EXPECT_EQ(ui_->pages().count(), 3);
  EXPECT_NE(FakeTerminal::row(0, ui_->message_window()).find("notes.txt: Not a midi file (Ignored)"),
            std::string::npos);

  // The history, newest first; the last path entered gives the pre-fill.
  keys({'L'});
  read();
  EXPECT_EQ(ui_->editor().text(), root);
  keys({KEY_UP});
  read();
  EXPECT_EQ(ui_->editor().text(), root + "notes.txt");
  // The refused notes.txt was remembered too, so the second Up reaches song2.mid and the third
  // finds nothing older: it beeps and leaves the line. Two Downs then return to the pre-filled
  // text.
  keys({KEY_UP, KEY_UP});
  read();
  EXPECT_EQ(ui_->editor().text(), root + "song2.mid");
  EXPECT_EQ(beeps(), 3);  // no older entry
  keys({KEY_DOWN, KEY_DOWN});
  read();
  EXPECT_EQ(ui_->editor().text(), root);
}

// An archive stands for its songs; one that cannot be opened gives nothing.
TEST_F(NewInterfaceTest, MidiFilePromptExpandsArchives) {
  testing::TempDir dir("new-interface-archive");
  testing::SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100).note_off(480, 0, 60);
  ASSERT_TRUE(song.write(dir.file("a.mid")));
  ASSERT_TRUE(song.write(dir.file("b.mid")));
  const std::string tar = dir.file("songs.tar");
  // Builds the archive with the system's tar program, which must be installed. The members are
  // stored in the order given, and the list is expected to keep it.
  ASSERT_EQ(std::system(("tar -cf '" + tar + "' -C '" + dir.path().string() + "' a.mid b.mid").c_str()), 0);
  ASSERT_TRUE(open_at(24, 80, false));
  entries({"playing.mid"});
  keys({'L'});
  type(tar);
  keys({'\n'});
  EXPECT_EQ(read().first, CmdNext);
  ASSERT_EQ(ui_->pages().count(), 3);
  EXPECT_EQ(ui_->pages().entries()[1].file_name, tar + "#a.mid");
  EXPECT_EQ(ui_->pages().entries()[2].file_name, tar + "#b.mid");
  keys({'L'});
  type(dir.file("missing.zip"));
  keys({'\n'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(ui_->pages().count(), 3);
}

TEST_F(NewInterfaceTest, HelpScreenTakesOnlyItsOwnKeys) {
  ASSERT_TRUE(open_at(24, 80, true));
  keys({'h'});
  read();
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Help);
  WINDOW* w = ui_->help_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FakeTerminal::row(0, w).substr(0, 43), "                 NEW ncurses interface Help");
  EXPECT_TRUE(FakeTerminal::bold(0, 20, w));
  EXPECT_EQ(FakeTerminal::row(1, w).substr(0, 11), "V/Up=Louder");
  EXPECT_EQ(FakeTerminal::row(12, w).substr(0, 13), "/=Search file");
  EXPECT_EQ(FakeTerminal::row(14, w).substr(0, 52), "                   Type `h' to go to privious screen");
  EXPECT_EQ(FakeTerminal::row(23), std::string(80, ' '));
  // These keys are swallowed without a beep, and 'q' does not quit from here. F1 leaves the help
  // like 'h' does, frees its window and returns to the channel view it was opened from.
  keys({'q', 'f', 'x'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(beeps(), 0);
  keys({KEY_F(1)});
  read();
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Channels);
  EXPECT_EQ(ui_->help_window(), nullptr);
  EXPECT_EQ(FakeTerminal::row(23).substr(0, 14), "Press 'h' for ");
}

TEST_F(NewInterfaceTest, TTogglesTheTraceLayout) {
  ASSERT_TRUE(open_at(24, 80, false));
  keys({'t'});
  // Turning the trace on restarts the song in place and drops the message window; turning it off
  // gives no command and creates the window again.
  EXPECT_EQ(read(), command(CmdRestartHere, 0));
  EXPECT_EQ(ui_->trace, 1);
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Channels);
  EXPECT_EQ(ui_->message_window(), nullptr);
  EXPECT_EQ(FakeTerminal::row(7).substr(0, 6), "01 ...");
  keys({'t'});
  EXPECT_EQ(read().first, CmdNone);
  EXPECT_EQ(ui_->trace, 0);
  EXPECT_EQ(ui_->display_mode(), DisplayMode::Messages);
  EXPECT_NE(ui_->message_window(), nullptr);
  EXPECT_EQ(FakeTerminal::row(1).substr(0, 14), "Press 'h' for ");
}

TEST_F(NewInterfaceTest, LyricsGoToTheTickerOrTheMessages) {
  midi::list_init();
  midi::MidiEvent lyric{};
  // The event holds a number in the text table and not the text itself, so the table has to be
  // filled and finished before the event is sent, and released after the last use.
  midi::register_text(midi::ME_LYRIC, "Sing\x1b", false, lyric);
  midi::finish_text_table();
  ASSERT_TRUE(open_at(24, 80, true));
  ui_->event({EventLyric, midi::event_value16(lyric)});
  EXPECT_EQ(FakeTerminal::row(1).substr(0, 6), "Sing. ");
  ui_->close();
  terminal_.reset();
  ASSERT_TRUE(open_at(24, 80, false));
  ui_->event({EventLyric, midi::event_value16(lyric)});
  ui_->event({EventLyric, 9999});
  EXPECT_EQ(FakeTerminal::row(0, ui_->message_window()).substr(0, 6), "Sing. ");
  midi::release_text_table();
}

// play_song stand-in for the loop: answers from a script, records the names.
std::vector<int32_t> g_results;
std::vector<std::string> g_played;
// The name is recorded before the script is consulted, so the current answer has index size() - 1.
// Once the script runs out it answers CmdQuit, which keeps a loop that plays too much from running
// on.
int32_t scripted_play(const char* name) {
  g_played.emplace_back(name);
  if (g_played.size() > g_results.size()) return CmdQuit;
  return g_results[g_played.size() - 1];
}

TEST_F(NewInterfaceTest, PlayListLoopPlaysAroundUntilQuit) {
  testing::TempDir dir("new-interface-loop");
  testing::SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100).note_off(480, 0, 60);
  const std::string a = dir.file("a.mid"), b = dir.file("b.mid"), text = dir.file("c.txt");
  ASSERT_TRUE(song.write(a));
  ASSERT_TRUE(song.write(b));
  dir.write("c.txt", "not a song");
  ASSERT_TRUE(open_at(24, 80, false));

  struct Case {
    const char* name;
    std::vector<int32_t> results;
    std::vector<std::string> played;
    std::vector<uint32_t> waits;
  };
  // c.txt is dropped when the list is built, so a and b are left. The 2000 ms pause comes at the
  // end of a pass whose last song ended or failed; a pass ended by "next" has none. Going back
  // from a to b wraps with a 1000 ms wait, and going back from b to a does not wait.
  const Case cases[] = {
      {"the list starts again after a pause", {CmdSongEnded, CmdSongEnded, CmdQuit}, {a, b, a}, {2000}},
      {"next ends the pass without a pause", {CmdNext, CmdNext, CmdQuit}, {a, b, a}, {}},
      {"a pass where nothing played pauses", {-1, -1, -1, CmdQuit}, {a, b, a, b}, {2000}},
      {"previous on the first goes to the last", {CmdPrevious, CmdPrevious, CmdQuit}, {a, b, a}, {1000}},
      {"restart plays the song again", {CmdRestart, CmdQuit}, {a, a}, {}},
      {"the selected entry", {CmdPlaySelected, CmdQuit}, {a, a}, {}},
  };
  for (const Case& c : cases) {
    g_results = c.results;
    g_played.clear();
    g_waits.clear();
    char* names[] = {const_cast<char*>(a.c_str()), const_cast<char*>(text.c_str()), const_cast<char*>(b.c_str())};
    ui_->play_list_with(3, names, scripted_play);
    EXPECT_EQ(g_played, c.played) << c.name;
    EXPECT_EQ(g_waits, c.waits) << c.name;
  }
  EXPECT_NE(FakeTerminal::row(0, ui_->message_window()).find("c.txt: Not a midi file (Ignored)"), std::string::npos);
}

TEST_F(NewInterfaceTest, PlayListOfNoSongs) {
  testing::TempDir dir("new-interface-none");
  const std::string text = dir.write("c.txt", "not a song");
  ASSERT_TRUE(open_at(24, 80, false));
  g_played.clear();
  char* names[] = {const_cast<char*>(text.c_str())};
  ui_->play_list_with(1, names, scripted_play);
  // With no song left the loop must return without calling the player, after the warning on row 0
  // and the error on row 1.
  EXPECT_TRUE(g_played.empty());
  EXPECT_EQ(FakeTerminal::row(1, ui_->message_window()).substr(0, 22), "No MIDI file to play! ");
  EXPECT_TRUE(FakeTerminal::reverse(1, 0, ui_->message_window()));
}

// Standard input is played once, without a look inside, and the list then ends.
TEST_F(NewInterfaceTest, PlayListWithStandardInputEndsAfterIt) {
  ASSERT_TRUE(open_at(24, 80, false));
  g_results = {CmdSongEnded};
  g_played.clear();
  g_waits.clear();
  char dash[] = "-";
  char* names[] = {dash};
  ui_->play_list_with(1, names, scripted_play);
  // A second play would show up as another name here, so one "-" means the loop ended by itself
  // and not through the script's CmdQuit. There is no pause either, as no new pass begins.
  EXPECT_EQ(g_played, std::vector<std::string>{"-"});
  EXPECT_TRUE(g_waits.empty());
}

}  // namespace
}  // namespace melvanor::ui
