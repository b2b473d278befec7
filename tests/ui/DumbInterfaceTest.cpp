/*
 * Runs the line-by-line interface against temporary files and compares the exact bytes it writes.
 * Messages go in through say() and player events through event(); out() and err() then show which
 * stream got the text. Lyric events carry an index into the process-wide text table, so those
 * tests fill and finish the table first and release it at the end. The problem counter, the
 * open-line descriptor and the current tracer are shared too, so the tests compare differences or
 * restore what they replaced. The lyric formatter is also checked on its own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/RunState.h"
#include "common/WrdTracer.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "ui/DumbInterface.h"

namespace melvanor::ui {
namespace {

using common::MessageKind;
using common::MessageLevel;

// A dumb interface writing into two temporary files that stand for standard output
// and standard error.
class Console {
 public:
  Console() : out_(std::tmpfile()), err_(std::tmpfile()), ui(out_, err_) {}
  ~Console() {
    std::fclose(out_);
    std::fclose(err_);
  }
  std::string out() { return contents(out_); }
  std::string err() { return contents(err_); }
  // The attribute counts the hidden object pointer as argument 1, which makes the format number 4
  // and the first value number 5.
  int32_t say(MessageKind kind, MessageLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    // The result is kept in a variable because va_end has to run before the function returns.
    int32_t result = ui.vmessage(kind, level, format, args);
    va_end(args);
    return result;
  }

 private:
  static std::string contents(FILE* f) {
    // Flushing first brings buffered output into the file. Reading to the end leaves the position
    // there, so later writes append and the stream may switch back to writing.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    // The variable is an int so that a byte of 0xff stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  FILE* out_;
  FILE* err_;

 public:
  // Declared after the two files because members are initialised in declaration order; placed
  // above them, it would be built from pointers not yet set.
  DumbInterface ui;
};

TEST(DumbInterface, FiltersByVerbosityAndCountsShownProblems) {
  struct Case {
    int32_t verbosity;
    MessageKind kind;
    MessageLevel level;
    bool shown;
    bool counted;
  };
  // Info, text and warnings pass when their level is within the verbosity, while errors and fatal
  // messages pass even at -5. A problem counts only if it was shown, and info does not count at
  // all.
  const Case cases[] = {
      {1, MessageKind::Info, MessageLevel::Verbose, true, false},
      {1, MessageKind::Info, MessageLevel::Detail, false, false},
      {1, MessageKind::Text, MessageLevel::Detail, false, false},
      {1, MessageKind::Warning, MessageLevel::Verbose, true, true},
      {1, MessageKind::Warning, MessageLevel::Detail, false, false},  // dropped: not counted
      {-5, MessageKind::Error, MessageLevel::DebugDetail, true, true},
      {-5, MessageKind::Fatal, MessageLevel::Normal, true, true},
      {-1, MessageKind::Info, MessageLevel::Normal, false, false},
      {0, MessageKind::Info, MessageLevel::Normal, true, false},
  };
  for (const Case& c : cases) {
    Console console;
    console.ui.verbosity = c.verbosity;
    // The counter runs on through the whole process, so only its growth during this case is
    // compared.
    int32_t before = common::run_state().reported_problems.load();
    console.say(c.kind, c.level, "message %d", 7);
    EXPECT_EQ(console.err(), c.shown ? "message 7\n" : "")
        << "verbosity " << c.verbosity << " kind " << static_cast<int>(c.kind) << " level "
        << static_cast<int>(c.level);
    EXPECT_EQ(common::run_state().reported_problems.load() - before, c.counted ? 1 : 0);
  }
}

TEST(DumbInterface, WritesToStandardErrorBeforeOpenAndWhenAudioTakesStandardOutput) {
  for (int32_t stdout_used : {0, 1}) {
    Console console;
    console.say(MessageKind::Info, MessageLevel::Normal, "before");
    // The second argument says whether audio data goes to standard output. With 1, text there
    // would mix with the sound, so messages stay on standard error.
    console.ui.open(0, stdout_used);
    console.say(MessageKind::Info, MessageLevel::Normal, "after");
    console.ui.close();
    EXPECT_EQ(console.err(), stdout_used ? "before\nafter\n" : "before\n");
    EXPECT_EQ(console.out(), stdout_used ? "" : "after\n");
  }
}

TEST(DumbInterface, MasksControlCharactersOfOutsideText) {
  Console console;
  console.ui.open(0, 0);
  console.ui.event({common::EventPlayFile, reinterpret_cast<intptr_t>("evil\x1b]0;title\x07.mid")});
  // Of the two dots before "mid", the first replaces the bell character and the second belongs to
  // the file name.
  EXPECT_EQ(console.out(), "Playing evil.]0;title..mid\n");
}

TEST(DumbInterface, SongTextCannotOverwriteOrForgeALine) {
  Console console;
  console.ui.open(0, 0);
  console.say(MessageKind::Text, MessageLevel::Verbose, "Text: %s", "one\rtwo\nNot a MIDI file!");
  // A format's own line breaks stay.
  console.say(MessageKind::Error, MessageLevel::Normal, "%s must be between 1 and %d\n", "Drum\nchannel", 32);
  // Masking applies to the inserted strings, not to the format. The second message ends in two
  // line breaks, its format's own and the one the interface adds, which leaves an empty line.
  EXPECT_EQ(console.out(), "Text: one.two.Not a MIDI file!\nDrum.channel must be between 1 and 32\n\n");
}

TEST(DumbInterface, AnOpenLyricLineEndsBeforeTheNextMessage) {
  midi::list_init();
  midi::MidiEvent lyric{}, ended{};
  midi::register_text(midi::ME_KARAOKE_LYRIC, "(Created by someone)", false, lyric);
  midi::register_text(midi::ME_KARAOKE_LYRIC, "@TTitle", false, ended);
  midi::finish_text_table();
  Console console;
  console.ui.open(0, 0);
  console.ui.event({common::EventLyric, midi::event_value16(lyric)});
  // The lyric ended without a line break, so the descriptor of the unfinished line is recorded.
  // The next message sees it, breaks the line first and sets the record to -1.
  EXPECT_EQ(common::run_state().open_line_fd.load(), fileno(console.ui.output_stream()));
  console.say(MessageKind::Info, MessageLevel::Verbose, "Playing time: ~%d seconds", 400);
  EXPECT_EQ(common::run_state().open_line_fd.load(), -1);
  console.ui.event({common::EventLyric, midi::event_value16(ended)});  // ends its own line
  console.say(MessageKind::Info, MessageLevel::Verbose, "Done");
  EXPECT_EQ(console.out(), "(Created by someone)\nPlaying time: ~400 seconds\nTitle: Title\nDone\n");
  midi::release_text_table();
}

TEST(DumbInterface, PlayingLineFollowsTheVerbosity) {
  struct Case {
    int32_t verbosity;
    int32_t trace;
    bool shown;
  };
  // With verbosity -1 the filter drops it even when tracing.
  const Case cases[] = {{1, 0, true}, {0, 0, true}, {-1, 0, false}, {-1, 1, false}};
  for (const Case& c : cases) {
    Console console;
    // Both settings are in place before open(), and each case gets a fresh console, so no state
    // carries over between rows of the table.
    console.ui.verbosity = c.verbosity;
    console.ui.trace = c.trace;
    console.ui.open(0, 0);
    console.ui.event({common::EventPlayFile, reinterpret_cast<intptr_t>("song.mid")});
    EXPECT_EQ(console.out(), c.shown ? "Playing song.mid\n" : "") << c.verbosity << " " << c.trace;
  }
}

// A tracer that does nothing. The interface's output depends here only on its id, and the three
// overrides exist so that the class can be instantiated.
class TimeTracer : public common::WrdTracer {
 public:
  explicit TimeTracer(char id) : WrdTracer("test tracer", id) {}
  int32_t open(const char*) override { return 0; }
  void apply(int32_t, int32_t, const int32_t*) override {}
  void close() override {}
};

TEST(DumbInterface, TracedTimesRewriteOneLine) {
  struct Case {
    int32_t trace;
    char tracer;
    const char* expected;
  };
  const Case cases[] = {
      // 185 s at the default 22050 Hz; the running time only when the second changes,
      // and a message after it starts a line of its own.
      {1, '-', "Total playing time:   3 min 05 s\n\r  0:05\r  0:06\r  3:05\nDone\n"},
      {1, 'w', "Total playing time:   3 min 05 s\nDone\n"},  // the console tracer owns the screen
      {0, '-', "Done\n"},
  };
  // Each tracer lives for one pass of the loop, so the earlier pointer, which may be null, has to
  // be put back before the test ends.
  common::WrdTracer* saved = common::current_wrd_tracer_or_null();
  for (const Case& c : cases) {
    TimeTracer tracer(c.tracer);
    common::set_current_wrd_tracer(&tracer);
    Console console;
    console.ui.trace = c.trace;
    console.ui.open(0, 0);
    console.ui.event({common::EventTotalTime, 185 * 22050});
    // The repeated 5 and 6 must write nothing. The total above is in samples, while these values
    // are whole seconds: 185 shows as 3:05.
    for (intptr_t second : {5, 5, 6, 6, 185}) console.ui.event({common::EventTimeVoices, second, 3});
    console.say(MessageKind::Info, MessageLevel::Normal, "Done");
    EXPECT_EQ(console.out(), c.expected) << c.trace << " " << c.tracer;
  }
  common::set_current_wrd_tracer(saved);
}

// Builds an entry as format_lyric() takes it: one byte for the event kind, then the text.
std::string entry(midi::EventType code, const char* text) {
  return std::string(1, static_cast<char>(code)) + text;
}

TEST(FormatLyric, FollowsTheTextEventKind) {
  struct Case {
    std::string entry;
    const char* text;
    bool flush;
  };
  // A leading slash or backslash starts a new line only in karaoke lyrics; a plain lyric keeps it
  // as text. Karaoke entries with '@' end their own line and ask for no flush, while sung
  // syllables do, so that they appear in time.
  const Case cases[] = {
      {entry(midi::ME_KARAOKE_LYRIC, "/Twinkle"), "\nTwinkle", true},
      {entry(midi::ME_KARAOKE_LYRIC, "\\little"), "\nlittle", true},
      {entry(midi::ME_KARAOKE_LYRIC, "@TStar Song"), "Title: Star Song\n", false},
      {entry(midi::ME_KARAOKE_LYRIC, "@LENGL"), "\nLanguage: ENGL\n", false},
      {entry(midi::ME_KARAOKE_LYRIC, "@KMIDI KARAOKE FILE"), "@KMIDI KARAOKE FILE\n", false},
      {entry(midi::ME_KARAOKE_LYRIC, "star"), "star", true},
      {entry(midi::ME_CHORUS_TEXT, "chorus"), "\rchorus", false},
      {entry(midi::ME_INSERT_TEXT, "insert"), "\rinsert", false},
      {entry(midi::ME_LYRIC, "/plain"), "/plain", false},
      {entry(midi::ME_MARKER, "verse"), "verse", false},
  };
  for (const Case& c : cases) {
    LyricOutput out = format_lyric(c.entry.c_str());
    EXPECT_EQ(out.text, c.text) << c.entry;
    EXPECT_EQ(out.flush, c.flush) << c.entry;
  }
  // An empty entry holds just its terminator, with no kind byte and no text to look at.
  EXPECT_EQ(format_lyric("").text, "");
}

TEST(DumbInterface, ShowsLyricsFromTheTextTableMasked) {
  midi::list_init();
  midi::MidiEvent karaoke{}, lyric{};
  midi::register_text(midi::ME_KARAOKE_LYRIC, "/Hello", false, karaoke);
  midi::register_text(midi::ME_LYRIC, "\x1b[2J\rgone\n", false, lyric);
  midi::finish_text_table();

  Console console;
  console.ui.open(0, 0);
  console.ui.event({common::EventLyric, midi::event_value16(karaoke)});
  console.ui.event({common::EventLyric, midi::event_value16(lyric)});
  console.ui.event({common::EventLyric, 0});     // the reserved empty entry
  console.ui.event({common::EventLyric, 9999});  // no such entry
  // The first line break comes from the formatter's handling of the slash and survives. The
  // carriage return and line break inside the second text are masked, and the last two events add
  // nothing.
  EXPECT_EQ(console.out(), "\nHello.[2J.gone.");
  midi::release_text_table();
}

TEST(DumbInterface, ReadsNoCommands) {
  Console console;
  int32_t value = 42;
  EXPECT_EQ(console.ui.read(value), common::CmdNone);
  // The value stays as the caller set it, so it means nothing when the result is CmdNone.
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace melvanor::ui
