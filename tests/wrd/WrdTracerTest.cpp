// The tracers: the dumb tracer's lines for a script with every command, what the TTY
// tracer and the console tracer write to the terminal (captured in a memory stream), and
// the filter that keeps script text from sending other escape sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "support/CapturingInterface.h"
#include "text/JapaneseText.h"
#include "wrd/ConsoleTracer.h"
#include "wrd/DumbTracer.h"
#include "wrd/TtyTracer.h"
#include "wrd/WrdReport.h"
#include "wrd/WrdTestSupport.h"

namespace melvanor::testing {
namespace {

// A memory stream whose new bytes a test takes piece by piece.
class CapturedStream {
 public:
  // The stream keeps the addresses of buffer_ and size_ and stores into both. They are declared
  // before stream_, so their initialisers have run by then and cannot overwrite what it stores.
  CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~CapturedStream() {
    // Closing comes first because it may still write to the buffer; the buffer then belongs to the
    // caller and has to be freed.
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::FILE* get() const { return stream_; }
  // What was written since the last call.
  std::string taken() {
    // buffer_ and size_ are only valid after a flush. The buffer can move as it grows, so the
    // position is kept as an offset: after writes of 4 and then 3 bytes, the second call returns
    // bytes 4 to 6.
    std::fflush(stream_);
    std::string out(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
    return out;
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  std::FILE* stream_;
};

// Sets the output code of song texts for the scope of a test.
class ScopedTextCode {
 public:
  // The old code is copied before the body replaces it. The cache is reset at both changes, so
  // that a code remembered from before is not used for later texts.
  explicit ScopedTextCode(const char* code) : saved_(common::settings().output_text_code) {
    common::settings().output_text_code = code;
    text::reset_output_code_cache();
  }
  ~ScopedTextCode() {
    common::settings().output_text_code = saved_;
    text::reset_output_code_cache();
  }

 private:
  std::string saved_;
};

// Hands the list's WRD events to apply_wrd in order, as the trace queue does.
void deliver_script_events() {
  // A WRD event carries its command in the channel field and its argument in the 16-bit value;
  // events of other types are skipped.
  for (const midi::EventNode* node = midi::first_event_node(); node != nullptr; node = node->next) {
    if (node->event.type == midi::ME_WRD) wrd::apply_wrd(node->event.channel, midi::event_value16(node->event));
  }
}

// The index of a text in a fresh text table.
int32_t text_index(const std::string& text) {
  // Starting the list again drops earlier texts, so an index has to be used before the next call.
  // The tests pass it straight to the tracer.
  midi::list_init();
  midi::MidiEvent e{};
  midi::register_text(midi::ME_WRD, text.c_str(), false, e);
  midi::finish_text_table();
  return midi::event_value16(e);
}

// The script is first read into events and then replayed through the tracer installed by
// ScopedTracer. The report lines arrive as captured messages, while the key-wait marks go to a
// stream of their own.
TEST(DumbTracer, ReportsEveryCommandOfAScript) {
  ScopedCapture capture;
  CapturedStream marks;
  wrd::DumbTracer tracer(marks.get());
  ScopedTracer scope(tracer);
  ASSERT_EQ(tracer.open(nullptr), 0);
  read_script(
      "@STARTUP(0);\nHello;\n@COLOR(17);\n@ESC(2J);\n@EXEC(game\x1b[6n.exe);\n@FADE(1,2,3);\n@GCIRCLE(1,2,3,4,5,6);\n"
      "@GCLS(1);\n@GINIT();\n@GLINE(1,2,3,4,5,6,7);\n@GMODE(2);\n@GMOVE(1,2,3,4,5,6,7,8,9);\n@GON(1);\n"
      "@GSCREEN(1,2);\n@LOCATE(10,5);\n@MAG(pic.mag,1,,2,3);\n@MIDI(90,3c);\n"
      "@PAL(#1,0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,ff);\n@PALCHG(pal.pal);\n@PALREV(3);\n@PATH(dir);\n"
      "@PLOAD(file.ext);\n@REM remark text;\n@REMARK(long remark);\n@SCROLL(1,2,3,4,5,6,7);\n"
      "@TCLS(1,2,3,4,5,6);\n@TON(1);\n^FONTM(1);\n^FONTP(1,2,3,4);\n"
      "^FONTR(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17);\n^GSC(1);\n^LINE(2);\n^PAL(1,2);\n^REGSAVE(1,2);\n"
      "^SCROLL(1,2);\n^TEXTDOT(1);\n^TMODE();\n^TSCRL(5);\n^VCOPY(1,2,3,4,5,6,7,8,9);\n^VSGE(1);\n^VSRES;\n"
      "^XCOPY(1,2,3,4,5,6,7,8,9);\n@INKEY(1);\n");
  // Drops whatever reading the script reported, so that only the replay is compared.
  capture->clear();
  deliver_script_events();
  std::vector<std::string> lines;
  for (const CapturedMessage& m : capture->messages) lines.push_back(m.text);
  // Omitted arguments are shown as '*', both in the middle (@MAG) and as padding up to the
  // command's full count: ^VSGE(1) becomes ^VSGE(1,*,*,*). @PAL values are three hex digits, so ff
  // becomes 0ff. @MIDI has no line here.
  std::vector<std::string> expected = {
      "@STARTUP(0)",
      "Hello",
      "@COLOR(17)",
      "@ESC(2J)",
      "@EXEC(game.[6n.exe)",  // shown, never run, and without its control bytes
      "@FADE(1,2,3)",
      "@GCIRCLE(1,2,3,4,5,6)",
      "@GCLS(1)",
      "@GINIT()",
      "@GLINE(1,2,3,4,5,6,7)",
      "@GMODE(2)",
      "@GMOVE(1,2,3,4,5,6,7,8,9)",
      "@GON(1)",
      "@GSCREEN(1,2)",
      "@LOCATE(10,5)",
      "@MAG(pic.mag,1,*,2,3)",
      "@PAL(001,000,001,002,003,004,005,006,007,008,009,00a,00b,00c,00d,00e,0ff)",
      "@PALCHG(pal.pal)",
      "@PALREV(3)",
      "@PATH(dir)",
      "@PLOAD(file.ext)",
      "@REM remark text",
      "@REMARK(long remark)",
      "@SCROLL(1,2,3,4,5,6,7)",
      "@TCLS(1,2,3,4,5,6)",
      "@TON(1)",
      "^FONTM(1)",
      "^FONTP(1,2,3,4)",
      "^FONTR(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)",
      "^GSC(1)",
      "^LINE(2)",
      "^PAL(1,2)",
      "^REGSAVE(1,2,*,*,*,*,*,*,*,*,*,*,*,*,*,*,*)",
      "^SCROLL(1,2)",
      "^TEXTDOT(1)",
      "^TMODE(*)",
      "^TSCRL(5)",
      "^VCOPY(1,2,3,4,5,6,7,8,9)",
      "^VSGE(1,*,*,*)",
      "^VSRES(*)",
      "^XCOPY(1,2,3,4,5,6,7,8,9,*,*,*,*,*)",
      "@INKEY - begin",
  };
  // The steps of the @FADE near the top of the script are expected only here, between the begin
  // and end of @INKEY.
  for (int i = 1; i <= 12; ++i) expected.push_back("@FADESTEP(" + std::to_string(i) + "/12)");
  expected.push_back("@INKEY - end");
  EXPECT_EQ(lines, expected);
  // While the @INKEY waits, every command is marked; its end clears the wait.
  std::string thirteen_marks;
  // Twelve fade steps and one more for the @INKEY pair make thirteen marks.
  for (int i = 0; i < 13; ++i) thirteen_marks += "* ";
  EXPECT_EQ(marks.taken(), thirteen_marks);
  EXPECT_FALSE(tracer.key_wait());
  // The load-time calls show nothing.
  const int32_t name = 1;
  tracer.apply(wrd::kWrdPrepareMag, 1, &name);
  // lines was filled from these same messages, so equal sizes mean that the call added none.
  EXPECT_TRUE(capture->messages.size() == lines.size());
  tracer.close();
}

struct TerminalTextCase {
  const char* what;
  std::string raw;
  std::string shown;
};

// A sequence that is not let through disappears whole, including the payload of a title or device
// control string, so none of its bytes show up as text.
TEST(TerminalText, PassesCursorAndColourSequencesOnly) {
  // The Shift_JIS case depends on this: its bytes 82 a0 come out as the UTF-8 bytes e3 81 82.
  ScopedTextCode code("UTF8");
  // Some literals are split because a hex escape takes in every hex digit after it: "\x1b" "7" is
  // ESC and a 7, whereas "\x1b7" would be a single escape.
  const TerminalTextCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"cursor, clearing, colours and modes pass", "\x1b[2J\x1b[1;2H\x1b[0;31m\x1b[?25l\x1b[>5h\x1b[K",
       "\x1b[2J\x1b[1;2H\x1b[0;31m\x1b[?25l\x1b[>5h\x1b[K"},
      {"a title (OSC) ended by BEL or ST", "a\x1b]0;title\x07" "b\x1b]2;x\x1b\\c", "abc"},
      {"report requests", "\x1b[6n\x1b[c\x1b[>c\x1b[21t", ""},
      {"a device control string", "\x1bPq#0;1~\x1b\\x", "x"},
      {"other parameters or intermediates", "\x1b[38:5:1m\x1b[2 q", ""},
      {"two-byte sequences", "\x1b" "7\x1b" "8\x1b" "c\x1b(B", ""},
      {"a sequence broken off at the end", "x\x1b[1;2", "x"},
      {"a lone ESC", "\x1b", ""},
      {"other controls become '.', TAB stays", "a\x07\x01" "b\tc\r", "a..b\tc."},
      {"Shift_JIS text is converted", "\x82\xa0!", "\xe3\x81\x82!"},
  };
  for (const TerminalTextCase& c : cases) EXPECT_EQ(wrd::wrd_terminal_text(c.raw), c.shown) << c.what;
}

TEST(TtyTracer, WritesAnsiSequences) {
  ScopedCapture capture;
  CapturedStream out;
  wrd::TtyTracer tracer;
  // The stream is set before open(), and nothing is taken in between, so the first expectation
  // below also shows that open() writes nothing.
  tracer.terminal().use_stream(out.get());
  ASSERT_EQ(tracer.open(nullptr), 0);
  // Returns just the bytes this one command wrote, since taken() empties the capture each time.
  auto apply = [&](int32_t code, std::vector<int32_t> values) {
    tracer.apply(code, static_cast<int32_t>(values.size()), values.data());
    return out.taken();
  };
  EXPECT_EQ(apply(wrd::kWrdColor, {17}), "\x1b[31m");
  // The command gives column then row; the terminal sequence wants row then column.
  EXPECT_EQ(apply(wrd::kWrdLocate, {10, 5}), "\x1b[5;10H");
  EXPECT_EQ(apply(wrd::kWrdLineEnd, {32767}), "\n");
  EXPECT_EQ(apply(wrd::kWrdStartup, {0}), "\x1b[0m\x1b[H\x1b[J");
  // The area is clamped to the 80 x 25 terminal; the remembered colour comes back.
  EXPECT_EQ(apply(wrd::kWrdTcls, {70, 24, 200, 30, 9, '*'}),
            "\x1b" "7\x1b[41m\x1b[24;70H**********\x1b[25;70H**********\x1b" "8\x1b[31m");
  EXPECT_EQ(apply(wrd::kWrdText, {text_index("Hi\x1b[6n\x1b[1m!")}), "Hi\x1b[1m!");
  // The tracer puts ESC [ before the text and then filters the result, so 2J passes while the
  // report request 5n leaves nothing.
  EXPECT_EQ(apply(wrd::kWrdEsc, {text_index("2J")}), "\x1b[2J");
  EXPECT_EQ(apply(wrd::kWrdEsc, {text_index("5n")}), "");
  // Graphics commands are reported at level 3 only.
  capture->clear();
  EXPECT_EQ(apply(wrd::kWrdGcls, {1}), "");
  ASSERT_EQ(capture->messages.size(), 1u);
  EXPECT_EQ(capture->messages[0].text, "@GCLS(1)");
  EXPECT_EQ(capture->messages[0].level, common::MessageLevel::Debug);
  tracer.end();
  EXPECT_EQ(out.taken(), "\x1b[0m\n");
  tracer.close();
  EXPECT_EQ(out.taken(), "\x1b[0m");
  EXPECT_EQ(tracer.opened, 0);
}

class ConsoleTracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracer_.terminal().use_stream(out_.get());
    ASSERT_EQ(tracer_.open(nullptr), 0);
    // Taking the opening sequence here also lets each test start with an empty capture.
    EXPECT_EQ(out_.taken(), "\x1b[?25l");  // the cursor is hidden while the tracer draws
  }
  void TearDown() override { tracer_.close(); }
  // Output and emulated cursor can be checked separately: this returns the bytes written for the
  // text, and cursor() tells where the console believes it is.
  std::string interpret(const std::string& text) {
    tracer_.interpret(text);
    return out_.taken();
  }
  // Column first and counted from 1, the reverse of the row;column order in the sequences.
  std::pair<int32_t, int32_t> cursor() const { return {tracer_.console().column(), tracer_.console().row()}; }

  ScopedCapture capture_;
  // Declared before tracer_, so it is destroyed after it and the tracer's stream stays open for
  // the tracer's whole life.
  CapturedStream out_;
  wrd::ConsoleTracer tracer_;
};

TEST_F(ConsoleTracerTest, ClearsAndMovesTheCursorThroughTheEmulation) {
  EXPECT_EQ(interpret("\x1b[2J"), "\x1b[2J\x1b[H");
  EXPECT_EQ(cursor(), std::make_pair(1, 1));
  EXPECT_EQ(interpret("\x1b[5;10H"), "\x1b[5;10H");
  EXPECT_EQ(cursor(), std::make_pair(10, 5));
  // Relative moves are written as absolute positions worked out from the tracked cursor: column 10
  // + 3 = 13, still on row 5.
  EXPECT_EQ(interpret("\x1b[3C"), "\x1b[5;13H");
  EXPECT_EQ(cursor(), std::make_pair(13, 5));
  // Moves stay in the 80 x 25 window.
  interpret("\x1b[99;999H");
  EXPECT_EQ(cursor(), std::make_pair(80, 25));
  // Going up 200 stops at row 1, and a move without a number counts as 1, so column 80 becomes 79.
  interpret("\x1b[200A\x1b[D");
  EXPECT_EQ(cursor(), std::make_pair(79, 1));
}

TEST_F(ConsoleTracerTest, ParametersAreBoundedAndLineCountsClamped) {
  // Sixteen parameters are kept, the rest dropped; values saturate.
  interpret("\x1b[3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22H");
  EXPECT_EQ(cursor(), std::make_pair(4, 3));
  // The oversized row ends up at the last row, 25, instead of wrapping to some other number.
  interpret("\x1b[99999999999999999999;5H");
  EXPECT_EQ(cursor(), std::make_pair(5, 25));
  interpret("\x1b[20;7H");
  // At row 20 at most the six lines from there down.
  EXPECT_EQ(interpret("\x1b[50L"), "\x1b[6L\r");
  EXPECT_EQ(interpret("\x1b[99999M"), "\x1b[6M\r");
  EXPECT_EQ(cursor(), std::make_pair(1, 20));
}

TEST_F(ConsoleTracerTest, ControlCharactersMoveTheCursorOrAreDroppedAndNeverStopTheText) {
  interpret("\x1b[1;1H");
  // On row 2, d leaves the cursor at column 2 and TAB moves it 7 on to column 9. Then e gives 10,
  // backspace 9, and f, g and h end at 12; BEL and \x01 take no column.
  EXPECT_EQ(interpret("ab\rc\nd\te\bf\x07g\x01h"), "ab\rc\r\nd\x1b[7Ce\bfgh");
  EXPECT_EQ(cursor(), std::make_pair(12, 2));
  // An ESC that starts no known sequence is shown as one character.
  EXPECT_EQ(interpret("\x1bZ\x1b[9z"), ".Z.[9z");
}

TEST_F(ConsoleTracerTest, ColoursCursorVisibilityAndClearedAreas) {
  // Attributes add up in the console, and each change sends the full state after a leading 0. That
  // is why 4;5 further down still carries 30;104 from the 44 before it.
  EXPECT_EQ(interpret("\x1b[31m"), "\x1b[0;91m");
  EXPECT_EQ(interpret("\x1b[44m"), "\x1b[0;30;104m");  // reverse: the colour is the background
  EXPECT_EQ(interpret("\x1b[4;5m"), "\x1b[0;4;5;30;104m");
  EXPECT_EQ(interpret("\x1b[m"), "\x1b[0m");
  // >5h hides the cursor and >5l shows it again; >1h writes nothing.
  EXPECT_EQ(interpret("\x1b[>5h\x1b[>5l\x1b[>1h"), "\x1b[?25l\x1b[?25h");
  interpret("\x1b[3;4H");
  // The start 0,0 is raised to 1,1. The right edge 3 is not filled but the bottom row 2 is, so two
  // rows of two characters are drawn. The cursor then returns to row 3, column 4, with the
  // attribute from before.
  const int32_t area[] = {0, 0, 3, 2, 1, '#'};
  tracer_.apply(wrd::kWrdTcls, 6, area);
  EXPECT_EQ(out_.taken(), "\x1b[0;91m\x1b[1;1H##\x1b[2;1H##\x1b[3;4H\x1b[0m");
  tracer_.end();
  EXPECT_EQ(out_.taken(), "\x1b[0m\x1b[?25h");
}

struct AttributeCase {
  int32_t value;
  wrd::ConsoleAttribute result;
};

TEST(ConsoleAttributes, FollowTheAttributeRule) {
  // The second and third values are set so that a case shows which fields it leaves alone: the 1
  // survives every value except 0, which restores normal.
  const wrd::ConsoleAttribute start{0, 3, 1, false};
  const wrd::ConsoleAttribute normal{};
  // 17 and 41 both select 12, but only 41 sets the last field, which marks reverse; 23 and 47 pair
  // up the same way on 15. The unknown value 99 changes nothing.
  const AttributeCase cases[] = {
      {0, normal},
      {2, {0x800, 3, 1, false}},
      {4, {0x400, 3, 1, false}},
      {5, {0x100, 3, 1, false}},
      {8, {0, 0, 1, false}},
      {17, {0, 12, 1, false}},
      {34, {0, 9, 1, false}},
      {23, {0, 15, 1, false}},
      {41, {0, 12, 1, true}},
      {47, {0, 15, 1, true}},
      {99, start},
  };
  for (const AttributeCase& c : cases) {
    // A new copy for each case keeps one value's effect out of the next.
    wrd::ConsoleAttribute a = start;
    wrd::apply_attribute_value(c.value, a, normal);
    EXPECT_EQ(a, c.result) << c.value;
  }
}

}  // namespace
}  // namespace melvanor::testing
