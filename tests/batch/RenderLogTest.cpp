// What the batch takes from melvanor's messages.
#include <gtest/gtest.h>

#include <string>

#include "batch/RenderLog.h"

namespace melvanor::batch {
namespace {

TEST(RenderLog, StatisticsAndProblemsFromMessagesInPieces) {
  const std::string said =
      "Playing songs/a.mid\nMIDI file: songs/a.mid\nFormat: 1  Tracks: 3  Divisions: 480\n"
      "Sequence: Morning Walk\nTrack name: Piano\nLyric: Hello\nchannel 3 => 19\n"
      "Warning: a.mid: unknown instrument\n\r  0:01\rsongs/a.mid: track 2 is short\n"
      "12 MIDI events are ignored\nPlaying time: ~14 seconds\nNotes cut: 358\nNotes lost totally: 271\n"
      "10 memory blocks are free";
  // Fed in pieces of every size, the result is the same.
  for (size_t piece : {said.size(), size_t{1}, size_t{7}}) {
    RenderLog log;
    for (size_t at = 0; at < said.size(); at += piece) log.add(std::string_view(said).substr(at, piece));
    log.finish();
    EXPECT_EQ(log.notes_cut(), 358);
    EXPECT_EQ(log.notes_lost(), 271);
    EXPECT_EQ(log.problems(),
              (std::vector<std::string>{"Warning: a.mid: unknown instrument", "songs/a.mid: track 2 is short"}))
        << piece;
    EXPECT_EQ(log.failure_reason("out/.a.wav.x.part", "out/a.wav"), "songs/a.mid: track 2 is short");
  }
  RenderLog quiet;
  quiet.add("Playing x.mid\nNotes cut: many\n");
  EXPECT_FALSE(quiet.notes_cut().has_value());
  EXPECT_EQ(quiet.failure_reason("x", "y"), "");
}

TEST(RenderLog, TheReasonNamesTheOutputFileEvenAfterLyrics) {
  RenderLog log;
  // Lyrics have no line breaks of their own: they stand in front of the next message.
  log.add("cfg: line 2: Warning: odd\nPlaying a.mid\nla la out/.a.wav.x.part: No space left on device\n");
  log.add("Lyrics only\nPlaying time: ~3 seconds\nTry melvanor -h for help\n");
  EXPECT_EQ(log.failure_reason("out/.a.wav.x.part", "out/a.wav"), "out/a.wav: No space left on device");
  // Otherwise the last problem: reading stops at the error that ends it.
  EXPECT_EQ(log.failure_reason("elsewhere", "x"), "Lyrics only");
}

TEST(RenderLog, EndlessProblemsAreCountedNotKept) {
  RenderLog log;
  for (int i = 0; i < 100000; ++i) log.add("Warning: note " + std::to_string(i) + "\n");
  log.add(std::string(1 << 20, 'x'));  // a line without end is cut
  log.finish();
  EXPECT_LE(log.problems().size(), 8u);
  EXPECT_EQ(log.problem_count(), 100001u);
  EXPECT_EQ(log.failure_reason("", ""), std::string(4096, 'x'));
}

}  // namespace
}  // namespace melvanor::batch
