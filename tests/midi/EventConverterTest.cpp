/*
 * Checks the conversion of tempos into samples per tick, the collecting of time signatures and the
 * adding of beat events. The last two work on the shared event list: each test starts it with
 * list_init, fills it with add_event, calls the converter and releases it. The tempo test needs no
 * list, only a fixed sample rate.
 */
#include "midi/EventConverter.h"

#include <gtest/gtest.h>

#include <vector>

#include "SongTestSupport.h"
#include "midi/EventList.h"

namespace melvanor::midi {
namespace {

TEST(TempoStep, IsSixteenSixteenSamplesPerTick) {
  testing::ScopedRate rate(44100);
  struct Case {
    int32_t tempo, divisions;
    int64_t samples_per_tick;
    int32_t correction;
  } cases[] = {
      {500000, 480, 45, 61440},  // 45.9375
      {250000, 480, 22, 63488},
      {0xFFFFFF, 1, 739875, 11894},  // the largest tempo at one tick per quarter: no 32-bit wrap
      {500000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TempoStep step = tempo_step(c.tempo, c.divisions);
    EXPECT_EQ(step.samples_per_tick, c.samples_per_tick) << c.tempo << "/" << c.divisions;
    EXPECT_EQ(step.correction, c.correction) << c.tempo << "/" << c.divisions;
  }
}

TEST(TimeSignatures, CollectedWithA44StartAndMerges) {
  list_init();
  add_event({480, ME_TIMESIG, 0, 3, 4});
  add_event({480, ME_TIMESIG, 1, 24, 8});  // channel 1 is not considered
  add_event({960, ME_TIMESIG, 0, 3, 4});   // same as the last entry: skipped
  add_event({1440, ME_TIMESIG, 0, 6, 8});
  add_event({1440, ME_TIMESIG, 0, 2, 4});  // same time: replaces
  MidiEvent out[8];
  ASSERT_EQ(collect_time_signatures(out, 8), 3);
  std::vector<MidiEvent> got(out, out + 3);
  std::vector<MidiEvent> expected = {
      {0, ME_TIMESIG, 0, 4, 4}, {480, ME_TIMESIG, 0, 3, 4}, {1440, ME_TIMESIG, 0, 2, 4}};
  EXPECT_EQ(got, expected);
  // A smaller array limits the result to what fits, and with no room nothing is written.
  EXPECT_EQ(collect_time_signatures(out, 2), 2);
  EXPECT_EQ(collect_time_signatures(out, 0), 0);
  release_event_list();
}

TEST(BeatSteps, NoneForDivisionsOfZero) {
  list_init();
  add_event({1000, ME_NOTEON, 0, 60, 100});
  add_beat_steps(0);
  // The two nodes are the list's own first node and the note.
  EXPECT_EQ(event_node_count(), 2);
  add_beat_steps(480);
  EXPECT_EQ(event_node_count(), 5);  // beats at 0, 480 and 960
  release_event_list();
}

}  // namespace
}  // namespace melvanor::midi
