/*
 * Checks the event list, the text table, event names, blank removal in texts and the song records.
 * The list and the table are shared state that list_init resets, so tests using them begin with it
 * and release the list at the end. Events may be added in any time order; walking the nodes from
 * the first one must give them sorted, with equal times in the order they were added. Song records
 * are kept apart from this and outlive a song.
 */
#include "midi/EventList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SongTestSupport.h"
#include "midi/SongInfo.h"

namespace melvanor::midi {
namespace {

using testing::ScopedCapture;

std::vector<MidiEvent> list_events() {
  std::vector<MidiEvent> out;
  // The walk includes the sentinel, the ME_NONE event at time 0 that every list starts with, so
  // expected lists need it too.
  for (const EventNode* n = first_event_node(); n != nullptr; n = n->next) out.push_back(n->event);
  return out;
}

TEST(EventList, KeepsTimeOrderAndInsertionOrderAtEqualTimes) {
  list_init();
  add_event({10, ME_NOTEON, 0, 60, 1});
  add_event({10, ME_NOTEON, 0, 61, 2});
  add_event({20, ME_NOTEON, 0, 62, 3});
  add_event({5, ME_NOTEON, 0, 63, 4});   // before the cursor: placed from the sentinel
  add_event({10, ME_NOTEON, 0, 64, 5});  // behind the earlier events of time 10
  std::vector<MidiEvent> expected = {
      {0, ME_NONE, 0, 0, 0},     {5, ME_NOTEON, 0, 63, 4},  {10, ME_NOTEON, 0, 60, 1},
      {10, ME_NOTEON, 0, 61, 2}, {10, ME_NOTEON, 0, 64, 5}, {20, ME_NOTEON, 0, 62, 3},
  };
  EXPECT_EQ(list_events(), expected);
  // Five events were added; the sentinel is the sixth node.
  EXPECT_EQ(event_node_count(), 6);
  EXPECT_EQ(last_event_time(), 20);
  release_event_list();
}

// Tracks read one after another (each in time order, all starting at 0) come out as a
// stable sort by time of everything added, also when events are added after a walk.
TEST(EventList, InterleavedTracksComeOutAsAStableSortByTime) {
  list_init();
  std::vector<MidiEvent> added;
  // A fixed seed gives the same events on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The upper bits are used because the low bits of such a generator repeat after very few steps.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  auto add = [&added](const MidiEvent& e) {
    add_event(e);
    added.push_back(e);
  };
  for (uint8_t track = 0; track < 40; ++track) {
    int32_t time = begin_track(track, true);
    for (uint8_t i = 0; i < 50; ++i) {
      // Steps of 0, 10, 20 or 30 ticks make equal times common within a track as well as between
      // tracks, and only those show whether the order is stable.
      time += static_cast<int32_t>(next() % 4) * 10;  // many equal times across tracks
      add({time, ME_NOTEON, track, i, 1});
    }
  }
  std::vector<MidiEvent> walked = list_events();
  // All track times are multiples of 10, so 15 falls between them, while the event at 0 has to go
  // behind every track event of that time.
  add({15, ME_TEXT, 0, 1, 0});  // after a walk: sorted again on the next one
  add({0, ME_TEXT, 0, 2, 0});
  std::vector<MidiEvent> expected = added;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
  // The sentinel was never passed to add, so it is put in after the sort, ahead of the real events
  // at time 0.
  expected.insert(expected.begin(), MidiEvent{0, ME_NONE, 0, 0, 0});
  EXPECT_EQ(list_events(), expected);
  EXPECT_EQ(walked.size() + 2, expected.size());
  EXPECT_EQ(last_event_time(), expected.back().time);
  release_event_list();
}

TEST(EventList, Format2TracksStartWhereThePreviousEnded) {
  list_init();
  EXPECT_EQ(begin_track(0, false), 0);  // empty list
  add_event({300, ME_NOTEON, 0, 60, 1});
  // With false the track starts at the time of the last event, so the tracks play in sequence;
  // with true it starts at 0 whatever the list holds.
  EXPECT_EQ(begin_track(1, false), 300);
  EXPECT_EQ(begin_track(1, true), 0);
  release_event_list();
}

TEST(EventList, RefusesThe524287thEventAndReportsOnce) {
  ScopedCapture capture;
  list_init();
  // The sentinel takes one of the nodes, so one event less than kMaxEventNodes fills the list.
  for (int32_t i = 0; i < kMaxEventNodes - 1; ++i) add_event({i, ME_NOTEON, 0, 60, 1});
  EXPECT_EQ(event_node_count(), kMaxEventNodes);
  // A full list alone does not set the flag; it takes an event that was refused.
  EXPECT_FALSE(event_limit_reached());
  for (int32_t i = 0; i < 10; ++i) add_event({kMaxEventNodes + i, ME_NOTEON, 0, 60, 1});
  EXPECT_TRUE(event_limit_reached());
  EXPECT_EQ(event_node_count(), kMaxEventNodes);
  int reports = 0;
  // Each match adds 1, so the ten refused events must have led to a single message.
  for (const auto& m : capture->messages) reports += m.text == "Maxmum number of events is exceeded";
  EXPECT_EQ(reports, 1);
  release_event_list();
}

TEST(TextTable, IndexesFromOneAndLooksUp) {
  list_init();
  MidiEvent e{};
  char* entry = register_text(ME_LYRIC, "hello", false, e);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(e.type, ME_LYRIC);
  // The event carries the text's index, not the text itself, and text_lookup turns it back into
  // the entry.
  EXPECT_EQ(event_value16(e), 1);
  register_text(ME_MARKER, "second", false, e);
  EXPECT_EQ(event_value16(e), 2);
  finish_text_table();
  // Index 0 belongs to no registered text and gives an empty string, whereas an index out of range
  // gives null.
  EXPECT_STREQ(text_lookup(0), "");
  ASSERT_NE(text_lookup(1), nullptr);
  // The first byte of an entry is the event type and the text starts behind it.
  EXPECT_EQ(text_lookup(1)[0], ME_LYRIC);
  EXPECT_STREQ(text_lookup(1) + 1, "hello");
  EXPECT_STREQ(text_lookup(2) + 1, "second");
  EXPECT_EQ(text_lookup(3), nullptr);
  EXPECT_EQ(text_lookup(-1), nullptr);
  list_init();  // the next song empties the table
  EXPECT_EQ(text_lookup(1), nullptr);
  release_event_list();
}

TEST(TextTable, DropsTextsOnceFull) {
  list_init();
  MidiEvent e{};
  // Counting starts at 1 because index 0 is taken, so kMaxTextEntries - 1 texts fit.
  for (int32_t i = 1; i < kMaxTextEntries; ++i) ASSERT_NE(register_text(ME_TEXT, "x", false, e), nullptr);
  EXPECT_EQ(event_value16(e), kMaxTextEntries - 1);
  EXPECT_EQ(register_text(ME_TEXT, "x", false, e), nullptr);
  // The event still held the last index. It is cleared on failure, so it cannot point to another
  // event's text.
  EXPECT_EQ(e.a, 0);
  EXPECT_EQ(e.b, 0);
  release_event_list();
  release_text_table();
}

TEST(EventName, NamesTheCodes) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{0, "ME_NONE"}, {2, "ME_NOTEON"}, {46, "ME_TIMESIG"}, {47, "Unknown"},
               {254, "ME_LAST"}, {255, "ME_EOT"}, {-1, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(event_name(c.code), c.name) << c.code;
}

TEST(NormaliseText, CollapsesBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  a \t\r\n b  ", "a b"}, {"", ""}, {" \n ", ""}, {"x", "x"}, {"( a )", "( a )"}};
  for (const Case& c : cases) {
    // The text is changed in place, so each literal is copied into a writable buffer first.
    char buffer[32];
    std::strcpy(buffer, c.in);
    normalise_text(buffer);
    EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
  }
}

TEST(SongInfo, PersistsPerNameNewestFirst) {
  // Records stay for the rest of the process, so the names are chosen not to collide with those of
  // other tests.
  SongInfo* a = find_or_create_song_info("persist-a.mid");
  SongInfo* b = find_or_create_song_info("persist-b.mid");
  EXPECT_EQ(find_or_create_song_info("persist-a.mid"), a);
  EXPECT_EQ(find_song_info("persist-b.mid"), b);
  // A new record goes to the front of the chain, and looking up the older one again has not moved
  // it.
  EXPECT_EQ(b->next, a);
  // find_song_info only searches; an unknown name gives null and creates no record.
  EXPECT_EQ(find_song_info("persist-none.mid"), nullptr);
  EXPECT_EQ(a->format, -1);
  EXPECT_EQ(a->firstTrackOffset, -1);
}

}  // namespace
}  // namespace melvanor::midi
