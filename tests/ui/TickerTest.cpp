#include <gtest/gtest.h>

#include <string>

#include "midi/MidiEvent.h"
#include "ui/Ticker.h"

namespace melvanor::ui {
namespace {

// Steps until `n` characters have been taken; returns the line without its blanks.
std::string run(Ticker& t, int n, uint32_t now) {
  for (int i = 0; i < n; ++i) t.step(now);
  std::string s = t.line();
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

TEST(Ticker, WidthIsAtLeastForty) {
  Ticker t;
  t.set_width(80);
  EXPECT_EQ(t.width(), 78);
  t.set_width(20);
  EXPECT_EQ(t.width(), 40);
}

// Channels that played are shown round robin; one without a name shows what it is.
TEST(Ticker, ShowsThePlayedChannelsInstrumentsInTurn) {
  Ticker t;
  t.set_width(80);
  t.program_change(0, 0, "Piano", false, 0);
  t.program_change(1, 40, nullptr, false, 0);
  t.program_change(9, 0, nullptr, true, 0);
  t.program_change(2, 5, "Never played", false, 0);
  t.note_on(0, false);
  t.note_on(1, false);
  t.note_on(9, true);
  const std::string first = "000:Piano   ";
  const std::string second = "040:<GrandPiano>   ";
  const std::string third = "000:<Drum>   ";
  EXPECT_EQ(run(t, static_cast<int>(first.size()), 100), first);
  EXPECT_EQ(run(t, static_cast<int>(second.size()), 100), first + second);
  // Channel 9 has the same program as channel 0 but differs from channel 1's.
  EXPECT_EQ(run(t, static_cast<int>(third.size()), 100), first + second + third);
  t.set_program_base(1);
  // All shown once and none changed lately: slot 0 again, with the program base.
  EXPECT_EQ(run(t, 12, 10000).substr(first.size() + second.size() + third.size()), "001:Piano   ");
}

TEST(Ticker, ALateProgramChangeIsShownNext) {
  Ticker t;
  t.set_width(80);
  t.program_change(3, 1, "Bright", false, 0);
  t.note_on(0, false);
  t.note_on(3, false);
  run(t, 1, 0);  // starts on slot 0
  t.reset();
  t.program_change(3, 2, "Honky", false, 6000);  // more than 5 s after its last change
  EXPECT_EQ(run(t, 12, 6000), "002:Honky   ");
}

// A lyric replaces the scrolling text and holds the line for 10 seconds.
TEST(Ticker, LyricsShowAtOnceAndHoldTheLine) {
  Ticker t;
  t.set_width(40);
  t.note_on(0, false);
  run(t, 5, 0);
  t.lyric(midi::ME_LYRIC, "Good", 1000);
  t.lyric(midi::ME_LYRIC, "morning", 1000);
  EXPECT_EQ(t.line(), "Good morning");
  t.step(10999);
  EXPECT_EQ(t.line(), "Good morning");
  t.lyric(midi::ME_KARAOKE_LYRIC, "/sun", 2000);
  t.lyric(midi::ME_KARAOKE_LYRIC, "shine", 2000);
  EXPECT_EQ(t.line(), "Good morning / sunshine");
  t.lyric(midi::ME_KARAOKE_LYRIC, "\\New verse", 2000);
  EXPECT_EQ(t.line(), "New verse");
  t.lyric(midi::ME_KARAOKE_LYRIC, "@TTitle", 2000);
  EXPECT_EQ(t.line(), "New verse Title");
  t.lyric(midi::ME_CHORUS_TEXT, "Chorus", 2000);
  EXPECT_EQ(t.line(), "Chorus");
  // Too long for the rest of the line: wrapped at words, the last piece shown.
  t.lyric(midi::ME_LYRIC, "one two three four five six seven eight nine", 2000);
  EXPECT_EQ(t.line(), "nine");
  t.lyric(midi::ME_LYRIC, std::string(90, 'w'), 2000);
  EXPECT_EQ(t.line(), std::string(10, 'w'));
  // Ten seconds after the last lyric the names scroll again.
  t.step(12000);
  EXPECT_EQ(t.line().back(), '0');
}

}  // namespace
}  // namespace melvanor::ui
