/*
 * Checks the helpers that turn a channel's MIDI values and the screen width into the short texts,
 * marks and column numbers of the full-screen interfaces. Where the classic interface differs, its
 * variant is checked beside the other one. Most inputs sit at the edge of a range, so a threshold
 * moved by one shows up as a failure. No terminal is opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/ChannelFields.h"

namespace melvanor::ui {
namespace {

TEST(ChannelFields, PanningFieldsOfBothInterfaces) {
  struct Case {
    int32_t pan;
    const char* shown;          // the full-screen interface: distance from 64
    const char* classic_shown;  // the classic one: the distance in percent
  };
  // The percentage drops its fraction: pan 5 lies 59 below 64, and 59 * 100 / 64 = 92.2 gives
  // "-92".
  const Case cases[] = {
      {-1, "   ", "   "}, {0, " L ", " L "},   {4, " L ", " L "},   {5, "-59", "-92"},
      {32, "-32", "-50"}, {60, "-04", "-06"}, {61, " C ", " C "}, {67, " C ", " C "},
      {68, "+04", "+06"}, {100, "+36", "+56"}, {123, "+59", "+92"}, {124, " R ", " R "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panning_field(c.pan), c.shown) << c.pan;
    EXPECT_EQ(classic_panning_field(c.pan), c.classic_shown) << c.pan;
  }
}

TEST(ChannelFields, VelocityDigitsLettersAndMarks) {
  EXPECT_EQ(velocity_digit(127), '9');
  EXPECT_EQ(velocity_digit(64), '5');
  EXPECT_EQ(velocity_digit(12), '0');
  EXPECT_EQ(velocity_digit(13), '1');
  // A sharp is the upper-case letter of the note below it, and octaves share letters: 127 % 12 = 7
  // gives 'g'.
  EXPECT_EQ(std::string({note_letter(60), note_letter(61), note_letter(71), note_letter(127)}), "cCbg");
  EXPECT_EQ(std::string({bend_mark(8193), bend_mark(8191), bend_mark(8192)}), ">< ");
  EXPECT_EQ(std::string({classic_bend_mark(16383), classic_bend_mark(0), classic_bend_mark(8192)}), "+- ");
  EXPECT_EQ(midi_percent(127), 100);
  EXPECT_EQ(midi_percent(64), 50);
}

// Narrow screens leave no note groups; the area keeps one position, so the note column
// never divides by zero and stays at column 3.
TEST(ChannelFields, NoteAreaOnNarrowScreens) {
  struct Case {
    int32_t cols;
    int32_t groups;
    int32_t width;
    int32_t classic_width;
  };
  // The numbers fit 24 columns kept outside the notes: 80 - 24 = 56 is the classic width, and 56 /
  // 12 leaves 4 whole groups, 48 columns.
  const Case cases[] = {{80, 4, 48, 56}, {47, 1, 12, 23}, {36, 1, 12, 12}, {35, 0, 1, 11},
                        {25, 0, 1, 1},   {24, 0, 1, 1},   {10, 0, 1, 1},   {0, 0, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(note_groups(c.cols), c.groups) << c.cols;
    EXPECT_EQ(note_area_width(c.cols), c.width) << c.cols;
    EXPECT_EQ(classic_note_area_width(c.cols), c.classic_width) << c.cols;
  }
  EXPECT_EQ(note_column(60, 80), 3 + 12);
  EXPECT_EQ(note_column(127, 10), 3);
  EXPECT_EQ(classic_note_column(100, 24), 3);
  EXPECT_EQ(classic_note_column(60, 80), 3 + 4);
}

}  // namespace
}  // namespace melvanor::ui
