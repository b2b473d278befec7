// The script reader: script text against the events it files (code, value, tick), in a
// song of 480 divisions in 4/4 (a measure is 1920 ticks) unless a row says otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturingInterface.h"
#include "wrd/WrdTestSupport.h"

namespace melvanor::testing {
namespace {

using Words = std::vector<std::string>;

// The fade steps of @FADE(a,b,c) from tick `at`: after trunc(i x step / 12) ticks.
Words fade_steps(int32_t at, int32_t step) {
  // Each step is two words at the same tick: 55 carries the step number as an argument, and 56
  // completes the command with the total of 12.
  Words out;
  for (int i = 1; i <= 12; ++i) {
    // The product is formed before the division, so rounding does not add up over the steps. With
    // a step of 100 the first three ticks are 8, 16 and 25, and the twelfth is exactly `at` + 100.
    const std::string tick = std::to_string(at + i * step / 12);
    out.push_back("55:" + std::to_string(i) + "@" + tick);
    out.push_back("56:12@" + tick);
  }
  return out;
}

// `a` is taken by value and extended, so the caller's list stays as it was and calls can be
// nested, as the row with a text after the fade does.
Words join(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the tables below. The defaults let most rows give just a description, a script and
// its events; a row that needs its own song has to spell out the level as well, because the
// initializers go by position.
struct ScriptCase {
  const char* what;
  std::string script;
  // The complete list in the order of the event list, not a selection: an extra, missing or
  // reordered event fails the row.
  Words events;
  // The MIMPI level given to the reader. Several rows come in pairs where only this differs: after
  // @WAIT(3) and @WAIT(1) the colour falls on tick 0 at level 1, but on 3840 at level 2.
  int32_t level = 1;
  // Left out, this is a song of 480 divisions without signatures whose last event is at 76800,
  // that is 40 measures of 1920 ticks.
  ScriptSong song = {};
};

// GoogleTest finds this overload through the namespace of ScriptCase, so it must stay beside the
// struct. Without it a failing row would be printed as raw bytes instead of its description.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.what; }

// A script that begins with this takes no time for its startup line.
const std::string kStart = "@STARTUP(0);\n";

class ScriptEvents : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptEvents, AreFiledAtTheirTicks) {
  // Some rows make the reader issue warnings, for instance the first, which has no @STARTUP; the
  // capture takes them while the row runs.
  ScopedCapture capture;
  const ScriptCase& c = GetParam();
  EXPECT_EQ(read_script(c.script, c.level, c.song), c.events) << c.what;
}

// A command with several values shows all but the last as code 55, then the last under its own
// code: LOCATE(10,5) is "55:10", "19:5". A wait with @OFFSET(2) and @WAIT(1,24) goes to 1 + 2 - 1
// = 2 measures, or 3840, plus 24 x 480 / 48 = 240, so 4080. In the 3/4 row the change at 1000
// waits for 1920, and with measures of 1440 the third one starts at 3360. In character mode each
// piece takes 480 ticks: a at 0, '_' at 480, "b|c" at 960, d at 1440, line end at 1920.
INSTANTIATE_TEST_SUITE_P(
    Reader, ScriptEvents,
    ::testing::Values(
        ScriptCase{"a text line takes a line step, a measure by default",
                   "Hello\nWorld\n",
                   {"34:0@0", "3:\"Hello\"@0", "58:32767@0", "3:\"World\"@1920", "58:32767@1920"}},
        ScriptCase{"every command line takes a line step as well",
                   "@STARTUP(0)\n@COLOR(1)\n@COLOR(2)\n",
                   {"34:0@0", "5:1@1920", "5:2@3840"}},
        ScriptCase{"the wait command goes to a measure start: 3 + 0 - 1 = 2 measures",
                   "@STARTUP(0)\n@WAIT(3,0)\n@COLOR(1)\n", {"34:0@0", "5:1@3840"}},
        ScriptCase{"a wait with a step position and a measure offset",
                   kStart + "@OFFSET(2);\n@WAIT(1,24)\n@COLOR(1)\n", {"34:0@0", "5:1@4080"}},
        ScriptCase{"at level 1 a wait may go back", kStart + "@WAIT(3)\n@WAIT(1)\n@COLOR(1)\n",
                   {"34:0@0", "5:1@0"}},
        ScriptCase{"from level 2 on it stays", kStart + "@WAIT(3)\n@WAIT(1)\n@COLOR(1)\n", {"34:0@0", "5:1@3840"}, 2},
        ScriptCase{"WMODE 0 makes a text line take a measure", kStart + "@WMODE(0);\nA\nB\n",
                   {"34:0@0", "3:\"A\"@0", "58:32767@0", "3:\"B\"@1920", "58:32767@1920"}},
        ScriptCase{"WMODE 23 a quarter note (divisions x 24 / 24)", kStart + "@WMODE(23);\nA\nB\n",
                   {"34:0@0", "3:\"A\"@0", "58:32767@0", "3:\"B\"@480", "58:32767@480"}},
        ScriptCase{"MIMPI: the line after a WMODE change still takes the old step",
                   kStart + "@WMODE(11);\n@WMODE(23)\nA\n", {"34:0@0", "3:\"A\"@240", "58:32767@240"}},
        ScriptCase{"level 0 knows no such quirk", kStart + "@WMODE(11);\n@WMODE(23)\nA\n",
                   {"34:0@0", "3:\"A\"@480", "58:32767@480"}, 0},
        ScriptCase{"a text line ending in ';' takes no time and has no line end", kStart + "A;\nB\n",
                   {"34:0@0", "3:\"A\"@0", "3:\"B\"@0", "58:32767@0"}},
        ScriptCase{"'^PAL' sends its two values; '@PAL' with 15 fields nothing",
                   kStart + "^PAL(1,2);\n@PAL(0,1,2,3,4,5,6,7,8,9,a,b,c,d,e);\n", {"34:0@0", "55:1@0", "45:2@0"}},
        ScriptCase{"fade steps are queued and drained at the end of the script", kStart + "@FADE(0,15,11);\n",
                   join({"34:0@0", "55:0@0", "55:15@0", "9:11@0"}, fade_steps(0, 240))},
        ScriptCase{"and delivered in time while the cursor passes them", kStart + "@FADE(0,15,11)\nA;\n",
                   join(join({"34:0@0", "55:0@0", "55:15@0", "9:11@0"}, fade_steps(0, 240)), {"3:\"A\"@1920"})},
        ScriptCase{"a fade of 0 steps queues none", kStart + "@FADE(1,2,0);\n", {"34:0@0", "55:1@0", "55:2@0", "9:0@0"}},
        ScriptCase{"an unknown first letter makes the rest of the line a remark", kStart + "@QUIT now;\n",
                   {"34:0@0", "29:\"QUIT now;\"@0"}},
        ScriptCase{"so does any other character between commands", kStart + "@COLOR(1) here\n",
                   {"34:0@0", "5:1@0", "29:\"here\"@0"}},
        ScriptCase{"':' is skipped from level 1 on", kStart + "@COLOR(1):@COLOR(2);\n", {"34:0@0", "5:1@0", "5:2@0"}},
        ScriptCase{"and a remark at level 0", kStart + "@COLOR(1):@COLOR(2);\n",
                   {"34:0@0", "5:1@0", "29:\":@COLOR(2);\"@0"}, 0},
        ScriptCase{"a known name without '(' takes the rest of the line", kStart + "@REM  some words;\n@TON 1;\n",
                   {"34:0@0", "29:\"some words\"@0", "37:1@0"}},
        ScriptCase{"'@' alone is ignored, names are upper-cased, ';' skipped", kStart + "@ @color(4);;@TON(1);\n",
                   {"34:0@0", "5:4@0", "37:1@0"}},
        ScriptCase{"'^' numbers: empty is 32767, '$' hexadecimal",
                   kStart + "^GSC;\n^FONTP($10,2,,3);\n^VSRES;\n^XCOPY(1,2,3,4,5,6,7,8);\n",
                   {"34:0@0", "43:32767@0", "55:16@0", "55:2@0", "55:32767@0", "41:3@0", "53:32767@0"}},
        ScriptCase{"a '^' form of an '@'-only command is ignored", kStart + "^COLOR(1);\n", {"34:0@0"}},
        ScriptCase{"the byte list is hexadecimal, '-' negating", kStart + "@MIDI(90,-1,3c);\n",
                   {"34:0@0", "55:144@0", "55:65535@0", "55:60@0", "22:0@0"}},
        ScriptCase{"LOCATE gives x, y; with ';' the fields are y, x", kStart + "@LOCATE(10,5);\n@LOCATE(10;5);\n",
                   {"34:0@0", "55:10@0", "19:5@0", "55:5@0", "19:10@0"}},
        ScriptCase{"TCLS defaults, and 0 as the character counts as a blank",
                   kStart + "@TCLS();\n@TCLS(2,3,4,5,6,0);\n",
                   {"34:0@0", "55:1@0", "55:1@0", "55:80@0", "55:25@0", "55:0@0", "36:32@0", "55:2@0", "55:3@0",
                    "55:4@0", "55:5@0", "55:6@0", "36:32@0"}},
        ScriptCase{"GSCREEN reads '.' as ',' from level 1 on", kStart + "@GSCREEN(1.2);\n",
                   {"34:0@0", "55:1@0", "17:2@0"}},
        ScriptCase{"at level 0 that is one field: nothing", kStart + "@GSCREEN(1.2);\n", {"34:0@0"}, 0},
        ScriptCase{"GCIRCLE needs five fields", kStart + "@GCIRCLE(1,2,3,4);\n@GCIRCLE(1,2,3,4,5);\n",
                   {"34:0@0", "55:1@0", "55:2@0", "55:3@0", "55:4@0", "55:5@0", "10:0@0"}},
        ScriptCase{"INKEY ends after the measures to the one it names", kStart + "@INKEY(2);\n",
                   {"34:0@0", "18:32767@0", "57:32767@3840"}},
        ScriptCase{"the stop command ends the song at the cursor", kStart + "@WAIT(2);\n@STOP;\n", {"34:0@0", "EOT@1920"}},
        ScriptCase{"a rest passes measure starts and goes to t x divisions / 48",
                   kStart + "@REST(1,24);\n@COLOR(2);\n", {"34:0@0", "5:2@2160"}},
        ScriptCase{"the end command waits for the first measure start at or after the song's end",
                   kStart + "@END;\n@COLOR(3);\n", {"34:0@0", "5:3@5760"}, 1, ScriptSong{480, {}, 5000}},
        ScriptCase{"character mode: a piece per character, '_' only a step, '\\' and '|' pieces",
                   kStart + "@WMODE(23,1);\na_|b\\|c|\\d\n",
                   {"34:0@0", "3:\"a\"@0", "3:\"b|c\"@960", "3:\"d\"@1440", "58:32767@1920"}},
        ScriptCase{"a double-byte character is one piece, a final ';' leaves out the line end",
                   kStart + "@WMODE(23,1);\n\x82\xa0x;\n", {"34:0@0", "3:\"\\x82\\xa0\"@0", "3:\"x\"@480"}},
        ScriptCase{"a trailing '\\' and a lone lead byte are sent as themselves",
                   kStart + "@WMODE(23,1);\nx\\\n\x82\n",
                   {"34:0@0", "3:\"x\"@0", "3:\"\\\"@480", "58:32767@960", "3:\"\\x82\"@1440", "58:32767@1920"}},
        ScriptCase{"an unterminated '|' piece ends at the line's end", kStart + "@WMODE(23,1);\n|ab\n",
                   {"34:0@0", "3:\"ab\"@0", "58:32767@480"}},
        ScriptCase{"CR LF is LF, byte 26 ends the script", kStart + "A\r\n\x1a" "B\n",
                   {"34:0@0", "3:\"A\"@0", "58:32767@0"}},
        ScriptCase{"a signature takes effect at the next measure start: 3/4 from 1920 on",
                   kStart + "@WAIT(3);\n@COLOR(1);\n", {"34:0@0", "5:1@3360"}, 1,
                   ScriptSong{480, {signature(0, 4, 4), signature(1000, 3, 4)}, 76800}},
        ScriptCase{"several reached at one measure start: the last one wins",
                   kStart + "@WAIT(3);\n@COLOR(1);\n", {"34:0@0", "5:1@2880"}, 1,
                   ScriptSong{480, {signature(0, 4, 4), signature(100, 3, 4), signature(200, 2, 4)}, 76800}}));

// Crafted scripts that once looped, overflowed or divided by zero.
INSTANTIATE_TEST_SUITE_P(
    Hardening, ScriptEvents,
    ::testing::Values(
        ScriptCase{"a measure of 0 ticks (1 division, 1/16) counts as 1 tick: 2e9 measures at once",
                   kStart + "@WAIT(2000000000);\n@COLOR(1);\n", {"34:0@0", "5:1@1999999999"}, 1,
                   ScriptSong{1, {signature(0, 1, 16)}, 100}},
        ScriptCase{"a denominator of 0 counts as 4", kStart + "@WAIT(2);\n@COLOR(1);\n", {"34:0@0", "5:1@1920"}, 1,
                   ScriptSong{480, {signature(0, 4, 0)}, 76800}},
        ScriptCase{"a rest of 2^31 measures reaches the sentinel time and ends the script",
                   kStart + "@REST(99999999999);\n@COLOR(1);\n", {"34:0@0"}},
        ScriptCase{"an INKEY whose end lies beyond the sentinel never ends", kStart + "@INKEY(2147483647);\n",
                   {"34:0@0", "18:32767@0"}},
        ScriptCase{"waits back and forth at level 0 keep the events in time order",
                   kStart + "@WAIT(9);\n@COLOR(9);\n@WAIT(1);\n@COLOR(1);\n", {"34:0@0", "5:1@0", "5:9@15360"}, 0}));

TEST(ScriptReader, WarnsOfAMissingStartupAndOfOddCommands) {
  ScopedCapture capture;
  // Each line causes one of the warnings: text comes before any @STARTUP, COLOR has no '^' form,
  // and 300 is outside the range of WMODE. The line numbers in the messages count from 1.
  read_script("Text\n^COLOR(1)\n@WMODE(300,0)\n");
  EXPECT_TRUE(capture->saw("WRD: No @STARTUP"));
  EXPECT_TRUE(capture->saw("WRD: Unknown WRD command at line 2 (Ignored)"));
  EXPECT_TRUE(capture->saw("WRD: Out of value range: @WMODE(300,0) at line 3"));
  // The first script's missing @STARTUP is still on record here and would make the last check of
  // this test fail.
  capture->clear();
  read_script(kStart + "@WAIT(2)\n", 2);
  EXPECT_TRUE(capture->saw("WRD: Try to emulate bug of MIMPI at line 2"));
  EXPECT_FALSE(capture->saw("WRD: No @STARTUP"));
}

TEST(ScriptReader, TextArgumentsKeepTheirRawBytesAndLongLinesAreCut) {
  ScopedCapture capture;
  // Shift_JIS bytes stay as they are; a text line holds at most 254 bytes and the rest
  // of an over-long line is read as the next line.
  const std::string long_line(300, 'x');
  // The first text line ends in ';' and so takes no time and has no line end; the long line
  // therefore starts at tick 0 too, as the third event.
  const Words events = read_script(kStart + "\x93\xfa\x96\x7b;\n" + long_line + "\n");
  // The checks below index up to 4, so a shorter list has to stop the test here.
  ASSERT_GE(events.size(), 5u);
  // Byte 0x7b is a printable '{' and is shown as such; the other three bytes lie outside ASCII and
  // appear as \xNN.
  EXPECT_EQ(events[1], "3:\"\\x93\\xfa\\x96{\"@0");
  EXPECT_EQ(events[2], "3:\"" + std::string(254, 'x') + "\"@0");
  // Index 3 is skipped: the cut piece ends like a line of its own, so the remainder comes one line
  // step later, at 1920. 254 and 45 make 299, so one of the 300 bytes appears in neither piece.
  EXPECT_EQ(events[4], "3:\"" + std::string(45, 'x') + "\"@1920");
}

TEST(ScriptReader, ManyQueuedCommandsAndEventsStayBounded) {
  ScopedCapture capture;
  // Every fade queues 24 steps; a script of nothing but fades on joined lines queues
  // far more than the event list can take, and reading stops at its limit.
  std::string script = kStart;
  // That is 180000 fades, which at 24 queued events each would come to 4320000 without counting
  // the commands themselves. The fades of a line are joined and the line ends in ';', so the lines
  // take no time.
  for (int i = 0; i < 60000; ++i) script += "@FADE(0,0,1)@FADE(0,0,1)@FADE(0,0,1);\n";
  // The same sequence as in read_script, but without turning the huge event list into words at the
  // end.
  prepare_song({});
  io::UrlPtr url = io::open_memory_url(script.data(), static_cast<int64_t>(script.size()), false);
  wrd::read_wrd_script(*url, 1);
  io::close_url(url);
  midi::finish_text_table();
  // The count has to be exactly the limit: a smaller one would mean that reading stopped early, a
  // larger one that some way of adding events gets past the check.
  EXPECT_EQ(midi::event_node_count(), midi::kMaxEventNodes);
  // The flag is tested apart from the count, since a list that is just full has the same number of
  // nodes.
  EXPECT_TRUE(midi::event_limit_reached());
  EXPECT_TRUE(capture->saw("Maxmum number of events is exceeded"));
}

}  // namespace
}  // namespace melvanor::testing
