// The real program's line interface showing song texts: control characters of a song
// (CR and LF included) are masked, a lyric line left open is ended before the next
// message and before "***BREAK", and the automatic text code follows the locale, with
// texts masked to ASCII where the terminal shows neither UTF-8 nor a Japanese code.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace melvanor::testing {
namespace {

// "Nihon" in Shift_JIS, its lead byte 0x93 and its trail byte 0xFA, and in UTF-8.
const std::string kSjisNihon = "\x93\xfa\x96\x7b";
const std::string kUtf8Nihon = "\xe6\x97\xa5\xe6\x9c\xac";

TEST(SongText, LyricsCannotOverwriteForgeOrLeaveALineOpen) {
  TempDir dir("song-text");
  SmfBuilder song(0, 480);
  song.track()
      .text(0, 3, "Title\rline\n")
      .text(0, 5, "one\rtwo\nNot a MIDI file!\x1b[2J")
      .note_on(0, 0, 60, 100)
      .text(240, 5, kSjisNihon)
      .note_off(240, 0, 60);
  ASSERT_TRUE(song.write(dir.file("song.mid")));
  struct Case {
    const char* lang;
    std::vector<std::string> options;
    std::string nihon;  // how the Shift_JIS lyric is shown
  };
  const Case cases[] = {
      {"C", {}, "...{"},  // neither UTF-8 nor Japanese: ASCII masking, no 0x93 or 0xFA
      {"en_GB.ISO-8859-1", {}, "...{"},
      {"C.UTF-8", {}, kUtf8Nihon},
      {"C", {"-t", "sjis"}, kSjisNihon},  // asked for explicitly, it is still given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-Ow", "-o", dir.file("out.wav"), dir.file("song.mid")});
    ProgramRun run(MELVANOR_BINARY, args);
    run.home = dir.path();
    run.environment = {std::string("LANG=") + c.lang};
    const ProgramResult r = run_program(run);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Sequence: Title.line.\n"), std::string::npos) << r.out;
    // The lyrics run on one line, which ends before the interface's next message.
    const std::string line = "one.two.Not a MIDI file!.[2J" + c.nihon + "\nPlaying time: ~";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find_first_of("\r\x1b"), std::string::npos) << "a raw control character";
    EXPECT_EQ(r.out.find("\nNot a MIDI file!"), std::string::npos) << "a forged line";
  }
}

TEST(SongText, BreakEndsTheRunningTimeLineFirst) {
  TempDir dir("song-break");
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100).note_off(480 * 40, 0, 60);  // 20 seconds
  ASSERT_TRUE(song.write(dir.file("long.mid")));
  // The simulated sound card plays at real-time pace, so the running time shows.
  ProgramRun run(MELVANOR_BINARY, {"-idt", "-Od", dir.file("long.mid")});
  run.home = dir.path();
  run.environment = {"MELVANOR_AUDIO_DEVICE=simulated"};
  run.signal = SIGINT;
  run.signal_after = "\r  0:01";
  const ProgramResult r = run_program(run);
  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  const size_t at = r.out.find("***BREAK\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_GT(at, 0u);
  EXPECT_EQ(r.out[at - 1], '\n') << r.out;
  EXPECT_NE(r.out.find("  0:01"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace melvanor::testing
