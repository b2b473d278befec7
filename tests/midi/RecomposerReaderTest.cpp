// Recomposer songs built with RecomposerWriter, read by read_recomposer into the event
// list; the tests look at the list's tick-timed events (or, through read_song, at the
// final array).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SongTestSupport.h"
#include "common/Settings.h"
#include "fixtures/RecomposerWriter.h"
#include "midi/EventList.h"
#include "midi/RecomposerReader.h"
#include "midi/SongInfo.h"

namespace melvanor::midi {
namespace {

using testing::only;
using testing::RcpGeneration;
using testing::RecomposerWriter;
using testing::ScopedCapture;
namespace Rcp = testing::RcpCommand;

constexpr RcpGeneration kOlder = RcpGeneration::Older;
constexpr RcpGeneration kNewer = RcpGeneration::Newer;
// Tests whose expectations hold for both file layouts loop over this.
constexpr RcpGeneration kGenerations[] = {kOlder, kNewer};

const char* generation_name(RcpGeneration g) { return g == kOlder ? "RCP" : "G36"; }

// The result is 0 for a song that was read and 1 for a refused one. It stays -1 when there are
// fewer bytes than the four that are handed over first.
struct ReadResult {
  int32_t result = -1;
  std::vector<MidiEvent> events;  // the list without its sentinel, in tick time
  SongInfo* info = nullptr;
};

class RecomposerReaderTest : public ::testing::Test {
 protected:
  // The event list, the text table and the current song info outlive read(), so that tests can
  // look up texts and info after it returns. They are let go here, together with a trace option
  // that a failed ASSERT may have left on.
  void TearDown() override {
    common::settings().trace_text_meta = false;
    release_event_list();
    release_text_table();
    set_current_song_info(nullptr);
  }

  // Reads the bytes as read_song would after their first four bytes.
  ReadResult read(const std::vector<uint8_t>& bytes, const std::string& extension = ".rcp") {
    ReadResult r;
    // A fresh name gives a song info that no earlier read has filled in. The extension stays at
    // the end of the name because the file type depends on it.
    r.info = find_or_create_song_info((testing::fresh_song_name("rcp") + extension).c_str());
    set_current_song_info(r.info);
    list_init();
    io::UrlPtr url = io::open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
    uint8_t magic[4] = {};
    // These bytes are gone from the stream afterwards, so the reader gets them as an argument and
    // goes on at byte 4.
    if (io::read_url_full(*url, magic, 4) != 4) return r;
    r.result = read_recomposer(*url, magic, r.info->fileName);
    io::close_url(url);
    finish_text_table();
    // The first node is the sentinel, so the walk starts at the one after it.
    for (const EventNode* n = first_event_node()->next; n != nullptr; n = n->next)
      r.events.push_back(n->event);
    return r;
  }
  ReadResult read(const RecomposerWriter& song, const std::string& extension = "") {
    // Without an extension, songs of 4-byte events are read as .rcp and the newer ones, with their
    // longer events, as .g36.
    return read(song.bytes(), extension.empty() ? (song.event_bytes() == 4 ? ".rcp" : ".g36") : extension);
  }
  // Just the note events.
  static std::vector<MidiEvent> notes(const ReadResult& r) { return only(r.events, {ME_NOTEON, ME_NOTEOFF}); }

  ScopedCapture capture_;
};

// Channels count from 0. The time is in ticks for songs read by read() and in samples for those
// that went through read_song.
MidiEvent on(int32_t t, int ch, int note, int velocity = 100) {
  return {t, ME_NOTEON, static_cast<uint8_t>(ch), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}
MidiEvent off(int32_t t, int ch, int note) {
  return {t, ME_NOTEOFF, static_cast<uint8_t>(ch), static_cast<uint8_t>(note), 0};
}

// --- the header --------------------------------------------------------------------

TEST_F(RecomposerReaderTest, HeaderFillsTheSongInfoInBothGenerations) {
  // The layout found in the bytes outranks the name: a newer song called .rcp is reported as G36.
  // Otherwise the extension chooses between the two types of its generation, in upper or lower
  // case and also in front of .gz.
  struct Case {
    RcpGeneration generation;
    const char* extension;
    int32_t file_type;
  } cases[] = {
      {kOlder, ".rcp", kFileTypeRcp}, {kOlder, ".R36", kFileTypeR36}, {kOlder, ".r36.gz", kFileTypeR36},
      {kNewer, ".g18", kFileTypeG18}, {kNewer, ".G36", kFileTypeG36}, {kNewer, ".rcp", kFileTypeG36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    RecomposerWriter song(c.generation);
    // Trailing blanks of the title are dropped. The time base 0x1E0, 480, needs both of its bytes:
    // a reader that took only the low one would report 224.
    song.title("Night Tune   ").memo("first line").time_base(0x1E0).time_signature(3, 8).track_count(36);
    // Template 0 starts with 0x7F and is passed over, template 1 gives 0x43, and template 2 must
    // not replace it.
    song.exclusive_template(0, {0x7F, 0x7F, 0xF7}).exclusive_template(1, {0x43, 0x10, 0xF7});
    song.exclusive_template(2, {0x41, 0x10, 0xF7});
    capture_->clear();
    ReadResult r = read(song.bytes(), c.extension);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.info->fileType, c.file_type);
    EXPECT_STREQ(r.info->title, "Night Tune");
    EXPECT_EQ(r.info->format, 1);
    EXPECT_EQ(r.info->divisions, 0x1E0);
    EXPECT_EQ(r.info->trackCount, 36);
    EXPECT_EQ(r.info->timeSigNumerator, 3);
    EXPECT_EQ(r.info->timeSigDenominator, 8);
    EXPECT_EQ(r.info->moduleId, 0x43);  // the first template of a maker below 0x7E
    EXPECT_TRUE(capture_->saw("Memo: first line"));
    EXPECT_TRUE(capture_->saw("divisions 480"));
  }
}

TEST_F(RecomposerReaderTest, HeaderValuesOutOfRangeAreReplaced) {
  // tempo (beats a minute) -> the song's start tempo event, if any; bias and the
  // track count are replaced too.
  struct Case {
    int tempo;
    int bias;
    int tracks;
    // A tempo event spreads its 24-bit value over a (high byte), b (middle) and channel (low).
    // 480000 is 0x075300, hence channel 0x00, a 0x07 and b 0x53.
    std::vector<MidiEvent> tempo_events;
    int first_note;
  } cases[] = {
      {125, 0, 18, {{0, ME_TEMPO, 0x00, 0x07, 0x53}}, 60},  // 60000000 / 125 = 480000
      {120, 0, 18, {}, 60},
      {7, 12, 36, {}, 72},    // tempo 120; bias 12 applies
      {251, 37, 20, {}, 60},  // bias 0
  };
  for (RcpGeneration g : kGenerations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(generation_name(g)) + " tempo " + std::to_string(c.tempo));
      RecomposerWriter song(g);
      // Tempos 7 and 251 both fall back to 120, which is in force anyway and so makes no event.
      // Bias 12 lifts note 60 to 72, while 37 counts as 0. A track count of 20 becomes 18.
      song.tempo(c.tempo).play_bias(c.bias).track_count(c.tracks);
      song.track(0).note(60, 10, 5, 100);
      ReadResult r = read(song);
      ASSERT_EQ(r.result, 0);
      EXPECT_EQ(only(r.events, {ME_TEMPO}), c.tempo_events);
      ASSERT_FALSE(notes(r).empty());
      EXPECT_EQ(notes(r)[0].a, c.first_note);
      EXPECT_EQ(r.info->trackCount, c.tracks == 36 ? 36 : 18);
    }
  }
}

TEST_F(RecomposerReaderTest, HeaderTempoHoldsWhenTheFirstTrackIsNotPlayed) {
  RecomposerWriter song(kOlder);
  song.tempo(150);
  // Neither of the first two tracks is played, one because of its channel 255 and the other
  // because of mode 1. The tempo event must therefore not depend on reading the first track.
  // 400000 is 0x061A80.
  song.track(255).note(60, 10, 5, 100);
  song.track(0).mode(1);
  song.track(0).note(62, 10, 5, 100);
  ReadResult r = read(song);
  EXPECT_EQ(only(r.events, {ME_TEMPO}), (std::vector<MidiEvent>{{0, ME_TEMPO, 0x80, 0x06, 0x1A}}));  // 400000
  EXPECT_EQ(notes(r), (std::vector<MidiEvent>{on(0, 0, 62), off(5, 0, 62)}));
}

TEST_F(RecomposerReaderTest, ShortOrForeignHeadersAreRefusedWithAMessage) {
  const std::vector<uint8_t> older = RecomposerWriter(kOlder).bytes();
  const std::vector<uint8_t> newer = RecomposerWriter(kNewer).bytes();
  // The cuts fall into different parts: 20 bytes end within the identification, 0x1E6 before the
  // older track count, and 0x500 before the end of the older header at 0x586.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"identification cut short", {older.begin(), older.begin() + 20}, "Not a MIDI file!"},
      {"older header without its track count", {older.begin(), older.begin() + 0x1E6}, "Corrupt MIDI file."},
      {"older header without its templates", {older.begin(), older.begin() + 0x500}, "Corrupt MIDI file."},
      {"newer header cut short", {newer.begin(), newer.begin() + 0x300}, "Corrupt MIDI file."},
      {"other identification",
       [] {
         std::vector<uint8_t> b = RecomposerWriter(kOlder).bytes();
         // Byte 10 lies past the four bytes handed over first. Those still match, so the
         // difference has to be noticed in the rest of the identification.
         b[10] = 'X';
         return b;
       }(),
       "Not a MIDI file!"},
      {"time base 0", RecomposerWriter(kNewer).time_base(0).bytes(), "Corrupt MIDI file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture_->clear();
    const ReadResult r = read(c.bytes);
    EXPECT_EQ(r.result, 1);
    // The whole list of errors is compared, so a refusal must give exactly one, led by the file
    // name.
    std::vector<std::string> errors;
    for (const testing::CapturedMessage& m : capture_->messages) {
      if (m.kind == common::MessageKind::Error) errors.push_back(m.text);
    }
    EXPECT_EQ(errors, std::vector<std::string>{std::string(r.info->fileName) + ": " + c.message});
  }
}

// --- tracks and notes --------------------------------------------------------------

TEST_F(RecomposerReaderTest, UnplayedAndMutedTracksAddNothing) {
  for (RcpGeneration g : kGenerations) {
    SCOPED_TRACE(generation_name(g));
    RecomposerWriter song(g);
    // The skipped tracks carry a program change too, and the full event list is compared: a track
    // that is left out must not leave its channel events behind.
    song.track(255).note(60, 10, 5, 100).event(Rcp::kProgramChange, 0, 3, 0);
    song.track(1).mode(1).note(61, 10, 5, 100).event(Rcp::kProgramChange, 0, 3, 0);
    song.track(2).note(62, 10, 5, 100);
    ReadResult r = read(song);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.events, (std::vector<MidiEvent>{on(0, 2, 62), off(5, 2, 62)}));
  }
}

TEST_F(RecomposerReaderTest, GatedNotes) {
  struct Note {
    int key, step, gate, velocity;
  };
  // A note starts at the sum of the steps before it and ends its gate after its own start. In the
  // second case note 60 would sound until 48, is met again at 24 with gate 48 and so ends at 24 +
  // 48 = 72. Its second velocity, 90, is not sent.
  struct Case {
    const char* what;
    // Offsets above 64 are negative within 7 bits: 65 - 128 = -63 turns note 70 into 7, and 0xF4,
    // whose low 7 bits are 116, gives -12. A sum past 127 wraps: 120 + 20 = 140 becomes 12.
    int key_offset;
    // A negative offset gives negative tick times, which the list keeps: the note with gate 20
    // starts at -12 and ends at 8. An offset of 120 is held to 99 and reported.
    int time_offset;
    std::vector<Note> notes;
    std::vector<MidiEvent> expected;
  } cases[] = {
      {"a gate longer than its step; gate 0 plays nothing but takes its step",
       0,
       0,
       {{60, 24, 48, 100}, {64, 24, 0, 100}},
       {on(0, 0, 60), off(48, 0, 60)}},
      {"the same note again while it sounds only takes the new gate",
       0,
       0,
       {{60, 24, 48, 100}, {60, 24, 48, 90}, {62, 10, 10, 80}},
       {on(0, 0, 60), on(48, 0, 62, 80), off(58, 0, 62), off(72, 0, 60)}},
      {"a shorter new gate cuts the note",
       0,
       0,
       {{60, 10, 100, 100}, {60, 30, 5, 100}},
       {on(0, 0, 60), off(15, 0, 60)}},
      {"a note ending with the step ends before the next note",
       0,
       0,
       {{60, 24, 24, 100}, {60, 24, 24, 100}},
       {on(0, 0, 60), off(24, 0, 60), on(24, 0, 60), off(48, 0, 60)}},
      {"key offset", 5, 0, {{60, 10, 10, 100}}, {on(0, 0, 65), off(10, 0, 65)}},
      {"key offset 64 is up", 64, 0, {{60, 10, 10, 100}}, {on(0, 0, 124), off(10, 0, 124)}},
      {"key offsets 65..255 are down", 65, 0, {{70, 10, 10, 100}}, {on(0, 0, 7), off(10, 0, 7)}},
      {"key offsets 65..255 are down, 0xF4", 0xF4, 0, {{60, 10, 10, 100}}, {on(0, 0, 48), off(10, 0, 48)}},
      {"transposed notes wrap within 7 bits", 20, 0, {{120, 10, 10, 100}}, {on(0, 0, 12), off(10, 0, 12)}},
      {"a time offset moves the track", 0, 12, {{60, 10, 10, 100}}, {on(12, 0, 60), off(22, 0, 60)}},
      {"back as well", 0, -12, {{60, 10, 20, 100}}, {on(-12, 0, 60), off(8, 0, 60)}},
      {"offsets beyond 99 are clamped", 0, 120, {{60, 10, 10, 100}}, {on(99, 0, 60), off(109, 0, 60)}},
  };
  for (RcpGeneration g : kGenerations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(generation_name(g)) + ": " + c.what);
      RecomposerWriter song(g);
      song.track(0).key_offset(c.key_offset).time_offset(c.time_offset);
      for (const Note& n : c.notes) song.note(n.key, n.step, n.gate, n.velocity);
      capture_->clear();
      ReadResult r = read(song);
      ASSERT_EQ(r.result, 0);
      EXPECT_EQ(notes(r), c.expected);
      EXPECT_EQ(capture_->saw("RCP: Invalid time offset: 120"), c.time_offset == 120);
    }
  }
}

TEST_F(RecomposerReaderTest, NewerGatesAndStepsHaveSixteenBits) {
  // Neither 300 nor 1000 fits one byte. Cut to 8 bits, the second note would start at 44 and the
  // first would end at 232.
  RecomposerWriter song(kNewer);
  song.track(0).note(60, 300, 1000, 100).note(62, 10, 10, 100);
  EXPECT_EQ(notes(read(song)),
            (std::vector<MidiEvent>{on(0, 0, 60), on(300, 0, 62), off(310, 0, 62), off(1000, 0, 60)}));
}

// --- commands ----------------------------------------------------------------------

TEST_F(RecomposerReaderTest, ChannelCommandsBecomeTheirEvents) {
  struct Case {
    const char* what;
    // The two data bytes of the command. Program, bank and controller values keep their low 7
    // bits, so program 0x85 becomes 5. A controller number above 127 is not cut this way but makes
    // no event, and a tempo change uses all 8 bits.
    int command, a, b;
    std::vector<MidiEvent> expected;
  } cases[] = {
      {"program", Rcp::kProgramChange, 0x85, 0, {{0, ME_PROGRAM, 3, 5, 0}}},
      {"bank and program",
       Rcp::kBankProgram,
       7,
       0x82,
       {{0, ME_TONE_BANK_MSB, 3, 2, 0}, {0, ME_PROGRAM, 3, 7, 0}}},
      {"controller", Rcp::kControlChange, 7, 100, {{0, ME_MAINVOLUME, 3, 100, 0}}},
      {"controller value within 7 bits", Rcp::kControlChange, 10, 0xC0, {{0, ME_PAN, 3, 0x40, 0}}},
      {"sustain", Rcp::kControlChange, 64, 64, {{0, ME_SUSTAIN, 3, 1, 0}}},
      {"controller numbers beyond 127 make no event", Rcp::kControlChange, 0x87, 100, {}},
      {"channel after-touch", Rcp::kChannelAfterTouch, 0x90, 0, {{0, ME_CHANNEL_PRESSURE, 3, 0x10, 0}}},
      {"after-touch", Rcp::kAfterTouch, 60, 0xFF, {{0, ME_KEYPRESSURE, 3, 60, 0x7F}}},
      {"pitch bend", Rcp::kPitchBend, 0x00, 0x40, {{0, ME_PITCHWHEEL, 3, 0, 0x40}}},
      {"tempo 64/64 of the header's 120", Rcp::kTempoChange, 64, 0, {{0, ME_TEMPO, 0x20, 0x07, 0xA1}}},
      {"tempo 128/64", Rcp::kTempoChange, 128, 0, {{0, ME_TEMPO, 0x90, 0x03, 0xD0}}},
      {"tempo change 0 is taken as 64", Rcp::kTempoChange, 0, 0, {{0, ME_TEMPO, 0x20, 0x07, 0xA1}}},
      {"tempo graduation makes no event", Rcp::kTempoChange, 64, 3, {}},
  };
  for (RcpGeneration g : kGenerations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(generation_name(g)) + ": " + c.what);
      RecomposerWriter song(g);
      // The command carries a step of 10. The note behind it must start at 10 even when the
      // command makes no event, because the step belongs to the track's time.
      song.track(3).event(c.command, 10, c.a, c.b).note(60, 10, 5, 100);
      ReadResult r = read(song);
      ASSERT_EQ(r.result, 0);
      std::vector<MidiEvent> expected = c.expected;
      expected.push_back(on(10, 3, 60));  // the command took its step
      expected.push_back(off(15, 3, 60));
      EXPECT_EQ(r.events, expected);
    }
  }
}

TEST_F(RecomposerReaderTest, TempoChangesAreComputedWithoutOverflowAndClamped) {
  // 3840000000 / (1 x 8) = 480000000 passes the 24-bit tempo; 250 x 255 is the fastest.
  struct Case {
    // The tempo is 60000000 x 64 / (header_tempo x a) microseconds a beat. The product 3840000000
    // does not fit a signed 32-bit integer. A result above 0xFFFFFF, the most that three bytes
    // hold, is cut to it; at the fast end 3840000000 / 63750 gives 60235.
    int header_tempo, a;
    int32_t tempo;
  } cases[] = {{8, 1, 0xFFFFFF}, {250, 255, 60235}, {120, 32, 1000000}};
  for (const Case& c : cases) {
    RecomposerWriter song(kOlder);
    song.tempo(c.header_tempo).track(0).event(Rcp::kTempoChange, 0, c.a, 0);
    ReadResult r = read(song);
    const std::vector<MidiEvent> tempos = only(r.events, {ME_TEMPO});
    ASSERT_FALSE(tempos.empty());
    // The last tempo event is the command's. A header tempo other than 120 puts one of its own in
    // front of it.
    const MidiEvent& t = tempos.back();
    EXPECT_EQ(t.a << 16 | t.b << 8 | t.channel, c.tempo) << c.header_tempo << " " << c.a;
  }
}

TEST_F(RecomposerReaderTest, ChannelChangeZeroSwitchesTheChannelOff) {
  for (RcpGeneration g : kGenerations) {
    SCOPED_TRACE(generation_name(g));
    RecomposerWriter song(g);
    // Channel numbers in this command count from 1, and 0 means none. The silenced note still
    // takes its 10 ticks, so the next ones start at 10 and 20. Number 41 is reported as invalid
    // channel 40, yet the track goes on with channel 40.
    song.track(0).event(Rcp::kChannelChange, 0, 0, 0);
    song.note(60, 10, 5, 100).event(Rcp::kControlChange, 0, 7, 1).event(Rcp::kProgramChange, 0, 1, 0);
    // Half of the header's 120 is 60 beats a minute: 1000000 microseconds, or 0x0F4240.
    song.event(Rcp::kTempoChange, 0, 32, 0);  // not a channel event: kept
    song.event(Rcp::kChannelChange, 0, 3, 0).note(61, 10, 5, 100);
    song.event(Rcp::kChannelChange, 0, 41, 0).note(62, 10, 5, 100);
    capture_->clear();
    ReadResult r = read(song);
    EXPECT_TRUE(capture_->saw("MIDI channel off"));
    EXPECT_TRUE(capture_->saw("RCP: Invalid channel: 40"));
    const std::vector<MidiEvent> expected = {
        {10, ME_TEMPO, 0x40, 0x0F, 0x42}, on(10, 2, 61), off(15, 2, 61), on(20, 40, 62), off(25, 40, 62)};
    EXPECT_EQ(r.events, expected);
  }
}

TEST_F(RecomposerReaderTest, ParameterCommandsFormExclusiveMessages) {
  RecomposerWriter song(kOlder);
  // Device and base give the front of a message, and the parameter command completes it. With
  // these values it is 41 10 42 12 40 00 7F 00.
  song.track(0).event(Rcp::kRolandDevice, 0, 0x10, 0x42).event(Rcp::kRolandBase, 0, 0x40, 0x00);
  song.event(Rcp::kRolandPara, 0, 0x7F, 0x00);  // GS reset
  // This one comes before its base and device are set, which brings the two YamPara reports below.
  // The Roland commands above stand in the right order and must bring none. The step of 5 makes no
  // event either.
  song.event(Rcp::kYamahaPara, 5, 0x15, 0x02);  // nothing it makes
  song.event(Rcp::kYamahaBase, 0, 0x40, 0x10).event(Rcp::kYamahaDevice, 0, 0x10, 0x42);
  song.event(Rcp::kXgPara, 0, 0x15, 0x02);  // 43 10 42 12 40 10 15 02: no GS message
  capture_->clear();
  ReadResult r = read(song);
  EXPECT_EQ(r.events, (std::vector<MidiEvent>{{0, ME_RESET, 0, 2, 0}}));
  EXPECT_TRUE(capture_->saw("YamPara used before initializing YamBase"));
  EXPECT_TRUE(capture_->saw("YamPara used before initializing YamDev#"));
  EXPECT_FALSE(capture_->saw("RolPara used before"));
}

TEST_F(RecomposerReaderTest, ExclusiveTemplatesAreExpandedWithTheirSubstitutions) {
  for (RcpGeneration g : kGenerations) {
    SCOPED_TRACE(generation_name(g));
    RecomposerWriter song(g);
    // Display text: a, the checksum of 10 00 00 a (restarted at 0x83), b.
    song.exclusive_template(2,
                            {0x41, 0x10, 0x45, 0x12, 0x83, 0x10, 0x00, 0x00, 0x80, 0x84, 0x81, 0x84, 0xF7});
    // Rhythm part: the channel in the address (19: part 4, channel 2), b the value.
    song.exclusive_template(
        7, {0x41, 0x10, 0x42, 0x12, 0x40, 0x82, 0x15, 0x81, 0x84});  // closed by 0xF7 padding
    // Channel 19 puts 0x13 at the 0x82 mark, so the address is 40 13 15, and b, here 1, goes to
    // the 0x81 mark. The step of 5 on the first command places the second event at tick 5.
    song.track(19).event(Rcp::kUserExclusive0 + 2, 5, 'A', 'B').event(Rcp::kUserExclusive0 + 7, 0, 0, 1);
    ReadResult r = read(song);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].type, ME_INSERT_TEXT);
    // The text starts after the entry's first byte, hence the + 1. The second 0x84 mark, the
    // checksum that closes the message, is not shown.
    EXPECT_STREQ(text_lookup(event_value16(r.events[0])) + 1, "A/B");  // 0x80 - (0x51 & 0x7F) = '/'
    EXPECT_EQ(r.events[1], (MidiEvent{5, ME_DRUMPART, 2, 1, 0}));
    EXPECT_EQ(r.info->moduleId, 0x41);
  }
}

TEST_F(RecomposerReaderTest, ChannelExclusiveAndCommentsCollectTheirSecondEvents) {
  // A display text of 1200 letters in 2ndEvents stops at 1024 bytes of message (the
  // last event cut in the newer generation), a comment of 100 letters at 64; the
  // rest of their 2ndEvents is still consumed.
  common::settings().trace_text_meta = true;
  for (RcpGeneration g : kGenerations) {
    SCOPED_TRACE(generation_name(g));
    RecomposerWriter song(g);
    const bool older = g == kOlder;
    // A 2ndEvent carries two bytes of message in the older layout, behind command and step, and
    // five in the newer, right behind the command. In fives the limit falls inside an event: 204 x
    // 5 = 1020, and four bytes of the 205th reach 1024.
    const size_t chunk = older ? 2 : 5;
    std::vector<uint8_t> message = {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00};
    message.resize(7 + 1200, 'x');
    // Rounds the length up to whole events: 1207 becomes 1208 in twos and 1210 in fives. Without
    // this the last copy below would run past the vector's end.
    message.resize((message.size() + chunk - 1) / chunk * chunk, 'x');
    song.track(0).event(Rcp::kChannelExclusive, 7, 0, 0);
    for (size_t at = 0; at < message.size(); at += chunk) {
      std::vector<uint8_t> e = {static_cast<uint8_t>(Rcp::kSecondEvent)};
      if (older) e.push_back(0);
      e.insert(e.end(), message.begin() + static_cast<long>(at),
               message.begin() + static_cast<long>(at + chunk));
      song.raw(e);
    }
    song.comment(std::string(100, 'c')).comment("short  ").note(60, 3, 1, 100);
    capture_->clear();
    ReadResult r = read(song);
    // The 2ndEvents beyond a limit must still be taken as part of their message. Left over, they
    // would be reported as stray ones.
    EXPECT_FALSE(capture_->saw("2nd Event"));
    ASSERT_EQ(r.events.size(), 5u);
    // Of the 1024 bytes, 7 stand in front of the text and one closes the message without being
    // shown, which leaves 1016 letters.
    EXPECT_EQ(std::string(text_lookup(event_value16(r.events[0])) + 1), std::string(1024 - 7 - 1, 'x'));
    EXPECT_EQ(r.events[1].type, ME_TEXT);
    EXPECT_EQ(std::string(text_lookup(event_value16(r.events[1])) + 1), std::string(64, 'c'));
    EXPECT_STREQ(text_lookup(event_value16(r.events[2])) + 1, "short");
    // The 7 ticks are the step of the exclusive command. Neither the 2ndEvents nor the comments
    // add time, although letters stand where other newer events have their step.
    EXPECT_EQ(r.events[2].time, 7);
    EXPECT_EQ(r.events[3], on(7, 0, 60));
  }
  // With the option off a comment becomes a message only, and the event list stays empty.
  common::settings().trace_text_meta = false;
  RecomposerWriter song(kOlder);
  song.track(0).comment("Intro  ");
  capture_->clear();
  EXPECT_TRUE(read(song).events.empty());
  EXPECT_TRUE(capture_->saw("Comment: Intro"));
}

TEST_F(RecomposerReaderTest, SkippedAndUnknownCommandsAreReported) {
  struct Case {
    RcpGeneration generation;
    // In the older layout the bytes are command, step and two data bytes. In the newer one the
    // step is in bytes 2 and 3, low byte first, so 10, 0 is 10.
    std::vector<uint8_t> event;
    const char* message;
    // Tells whether the event's step of 10 counts. The recognised but unsupported commands take
    // their step; the unknown ones, the stray 2ndEvent and the key change do not.
    bool advances;
  } cases[] = {
      {kOlder, {0xC7, 10, 1, 2}, "RCP TX81Z V VCED is not unsupported: 0xc7 0x0a 0x01 0x02 (ch=0)", true},
      {kNewer, {0xDC, 1, 10, 0, 2, 0}, "RCP MKS-7 is not unsupported: 0xdc 0x01 0x0a 0x00 0x02 (ch=0)", true},
      {kOlder, {0xE1, 10, 1, 2}, "BnkLPrg is not supported: 0x01 0x02", true},
      {kOlder, {0xE5, 10, 1, 2}, "Key scan 0x01 0x02 is not supported", true},
      {kOlder, {0xF7, 10, 1, 2}, "Something's wrong: 2nd Event is appeared", false},
      {kOlder, {0xC4, 10, 1, 2}, "RCP Unknown Command: 0xc4 0x0a 0x01 0x02 (ch=0)", false},
      {kNewer, {0xE3, 1, 10, 0, 2, 0}, "RCP Unknown Command: 0xe3 0x01 0x0a 0x00 0x02 0x00 (ch=0)", false},
      {kOlder, {0xF5, 10, 1, 2}, nullptr, false},  // key change: nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "key change");
    RecomposerWriter song(c.generation);
    song.track(0).raw(c.event).note(60, 10, 5, 100);
    capture_->clear();
    ReadResult r = read(song);
    if (c.message) {
      EXPECT_TRUE(capture_->saw(c.message));
    }
    EXPECT_EQ(notes(r)[0].time, c.advances ? 10 : 0);
  }
  // In the older generation E9 F0 E0 80 ends the track.
  RecomposerWriter song(kOlder);
  song.track(0).raw({0xE9, 0xF0, 0xE0, 0x80}).note(60, 10, 5, 100);
  // The second track shows that the marker ends its own track only: note 60 is lost, and reading
  // goes on with note 61 at tick 0.
  song.track(1).note(61, 10, 5, 100);
  capture_->clear();
  ReadResult r = read(song);
  EXPECT_TRUE(capture_->saw("RCP e9 f0 e0 80 is end of track ??"));
  EXPECT_EQ(notes(r), (std::vector<MidiEvent>{on(0, 1, 61), off(5, 1, 61)}));
}

// --- loops and same-measure references ---------------------------------------------

// A note at every step of 10 ticks, numbered from 60.
std::vector<int> played_keys(const ReadResult& r) {
  std::vector<int> keys;
  for (const MidiEvent& e : r.events) {
    // Note-offs are left out, so a key is listed once for each time it is struck.
    if (e.type == ME_NOTEON) keys.push_back(e.a);
  }
  return keys;
}

TEST_F(RecomposerReaderTest, LoopsRepeatTheirBody) {
  struct Case {
    const char* what;
    RcpGeneration generation;
    // The count stands where other events have their step, so 0xFF and 0xFFFF are the largest
    // values of the two layouts. The nested case plays 61 and then three times 63 in each of its
    // two rounds.
    int outer, inner;  // repeat counts; inner < 0: no inner loop
    std::vector<int> keys;
  } cases[] = {
      {"three times", kOlder, 3, -1, {60, 61, 61, 61, 62}},
      {"three times, newer", kNewer, 3, -1, {60, 61, 61, 61, 62}},
      {"0xFF: once", kOlder, 0xFF, -1, {60, 61, 62}},
      {"0xFFFF: once", kNewer, 0xFFFF, -1, {60, 61, 62}},
      {"0 and 1: once", kOlder, 0, -1, {60, 61, 62}},
      {"nested", kOlder, 2, 3, {60, 61, 63, 63, 63, 61, 63, 63, 63, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecomposerWriter song(c.generation);
    song.track(0).note(60, 10, 5, 100).event(Rcp::kLoopStart, 0, 0, 0).note(61, 10, 5, 100);
    if (c.inner >= 0) {
      song.event(Rcp::kLoopStart, 0, 0, 0).note(63, 10, 5, 100).event(Rcp::kLoopEnd, c.inner, 0, 0);
    }
    // The count must not be added to the time as a step would be: with 3 ticks added at a loop
    // end, the notes would no longer lie 10 ticks apart.
    song.event(Rcp::kLoopEnd, c.outer, 0, 0).note(62, 10, 5, 100);
    ReadResult r = read(song);
    EXPECT_EQ(played_keys(r), c.keys);
    // Each note one step after the previous one.
    const std::vector<MidiEvent> ons = only(r.events, {ME_NOTEON});
    for (size_t i = 0; i < ons.size(); ++i) EXPECT_EQ(ons[i].time, static_cast<int32_t>(10 * i));
  }
}

TEST_F(RecomposerReaderTest, LoopsThatWouldNotEndAreCut) {
  // Ten beats a round at 120 beats a minute is 5 s: the 121st round passes 600 s.
  RecomposerWriter song(kOlder);
  song.track(0).event(Rcp::kLoopStart, 0, 0, 0).note(60, 240, 5, 100).note(61, 240, 5, 100);
  // 254 rounds are asked for. After 120 of them exactly 600 s have passed, which is not yet too
  // long, so one more is played in full.
  song.event(Rcp::kLoopEnd, 254, 0, 0);
  capture_->clear();
  ReadResult r = read(song);
  EXPECT_EQ(only(r.events, {ME_NOTEON}).size(), 2u * 121);
  EXPECT_TRUE(capture_->saw("Loop time exceeded (ch=0)"));

  // A body without ticks plays once, however deep its nesting.
  RecomposerWriter still(kNewer);
  still.track(0);
  for (int i = 0; i < 16; ++i) still.event(Rcp::kLoopStart, 0, 0, 0);
  still.event(Rcp::kControlChange, 0, 7, 100);
  // 0xFFFE is the largest count that does not mean once. Sixteen nested loops of 65534 rounds
  // would not end in practice, and the time limit could not stop them, since no tick passes.
  for (int i = 0; i < 16; ++i) still.event(Rcp::kLoopEnd, 0xFFFE, 0, 0);
  EXPECT_EQ(read(still).events.size(), 1u);
}

TEST_F(RecomposerReaderTest, MisplacedAndTooDeepLoopsAreReported) {
  // Events are traced at verbosity 4, which over 65536 rounds would fill the capture with
  // messages.
  capture_->verbosity = 1;
  RecomposerWriter song(kOlder);
  // 65536 notes of 10 ticks last about 5.5 s at 60000 ticks a beat, far below the 600 s at which
  // loops are cut. The loop end placed before any start is the misplaced one.
  song.time_base(60000).track(0).event(Rcp::kLoopEnd, 2, 0, 0);
  // One start more than the 16 levels that are kept. It is dropped, so it does not double the
  // number of notes again.
  for (int i = 0; i < 17; ++i) song.event(Rcp::kLoopStart, 0, 0, 0);
  song.note(60, 10, 5, 100);
  for (int i = 0; i < 17; ++i) song.event(Rcp::kLoopEnd, 2, 0, 0);
  capture_->clear();
  ReadResult r = read(song);
  EXPECT_TRUE(capture_->saw("Misplaced loop end (ch=0)"));
  EXPECT_TRUE(capture_->saw("Too deeply nested 16 (ch=0, Ignored this loop)"));
  EXPECT_EQ(played_keys(r).size(), 1u << 16);  // 16 kept loops of two rounds
}

// Measure A (keys 70, 71) lies first and ends with MeasureEnd; the main part refers
// to it inside a loop of two rounds.
RecomposerWriter song_with_measure(RcpGeneration g, bool g18) {
  RecomposerWriter song(g);
  song.track(0);
  // The offset is taken before the measure's first note is written, so that the reference leads to
  // key 70. The measure is also played where it lies: its MeasureEnd goes back only when a
  // reference led there. The g18 flag has to match the extension the song is read under.
  const int measure = song.next_offset();
  song.note(70, 10, 5, 100).note(71, 10, 5, 100).event(Rcp::kMeasureEnd, 0, 0, 0);
  song.note(60, 10, 5, 100).event(Rcp::kLoopStart, 0, 0, 0).same_measure(measure, g18);
  song.note(61, 10, 5, 100).event(Rcp::kLoopEnd, 2, 0, 0).note(62, 10, 5, 100);
  return song;
}

TEST_F(RecomposerReaderTest, SameMeasurePlaysTheMeasureItPointsAt) {
  struct Case {
    RcpGeneration generation;
    const char* extension;
  } cases[] = {{kOlder, ".rcp"}, {kNewer, ".g36"}, {kNewer, ".g18"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ReadResult r = read(song_with_measure(c.generation, std::string(c.extension) == ".g18"), c.extension);
    // The first 70, 71 come from passing through the measure itself, the other two pairs from the
    // reference in each round. After each of those the track goes on behind the reference, at 61.
    EXPECT_EQ(played_keys(r), (std::vector<int>{70, 71, 60, 70, 71, 61, 70, 71, 61, 62}));
  }
}

TEST_F(RecomposerReaderTest, SameMeasureChainsAreFollowedAndChecked) {
  // Events from the top: 44 note 70, 48 MeasureEnd, 52 SameMeasure -> 44 (so 70
  // plays twice), 56 note 60, 60 the command under test, 64 note 61, 68 EndOfTrack;
  // beyond it 72 SameMeasure -> 1024, and 76 and 80 pointing at each other.
  struct Case {
    const char* what;
    // Offsets count from the start of the track, whose events begin at 44 and lie 4 bytes apart.
    // So 46 falls between two events and 40 into the track header. Target 52 is itself a
    // reference, and following 60 -> 52 -> 44 plays note 70.
    int target;
    std::vector<int> keys;
    // Null where the keys alone are checked.
    const char* warning;
  } cases[] = {
      {"a chain to the measure", 52, {70, 70, 60, 70, 61}, nullptr},
      {"to itself", 60, {70, 70, 60, 61}, "RCP Invalid same measure: 60 (ch=0)"},
      {"into the header", 40, {70, 70, 60, 61}, "RCP Invalid same measure: 40 (ch=0)"},
      {"beyond the track", 400, {70, 70, 60, 61}, "RCP Invalid same measure: 400 (ch=0)"},
      {"off the event grid: ignored", 46, {70, 70, 60, 61}, nullptr},
      {"a chain whose next hop is beyond the track",
       72,
       {70, 70, 60, 61},
       "RCP Invalid same measure: 1024 (ch=0)"},
      {"two pointing at each other", 76, {70, 70, 60, 61}, "RCP Invalid same measure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecomposerWriter song(kOlder);
    song.track(0).note(70, 10, 5, 100).event(Rcp::kMeasureEnd, 0, 0, 0).same_measure(44);
    song.note(60, 10, 5, 100).same_measure(c.target).note(61, 10, 5, 100);
    // EndOfTrack keeps these three from being played in passing, so they are reached only as a
    // target. The last two would be followed forever if the chain were not checked.
    song.event(Rcp::kEndOfTrack, 0, 0, 0).same_measure(1024).same_measure(80).same_measure(76);
    capture_->clear();
    ReadResult r = read(song);
    EXPECT_EQ(played_keys(r), c.keys);
    if (c.warning != nullptr) {
      EXPECT_TRUE(capture_->saw(c.warning));
    }
  }
}

TEST_F(RecomposerReaderTest, SameMeasureTooDeepIsIgnored) {
  RecomposerWriter song(kNewer);
  song.track(0);
  const int measure = song.next_offset();
  song.note(70, 10, 5, 100).event(Rcp::kMeasureEnd, 0, 0, 0);
  // These loops run once each and only fill the 16 levels. References need a level too, so the one
  // inside finds no room and is ignored. Note 70 is heard once, from the measure's own place.
  for (int i = 0; i < 16; ++i) song.event(Rcp::kLoopStart, 0, 0, 0);
  song.same_measure(measure).note(60, 10, 5, 100);
  for (int i = 0; i < 16; ++i) song.event(Rcp::kLoopEnd, 0, 0, 0);
  capture_->clear();
  ReadResult r = read(song);
  EXPECT_TRUE(capture_->saw("Too deeply nested 16 (ch=0)"));
  EXPECT_EQ(played_keys(r), (std::vector<int>{70, 60}));
}

TEST_F(RecomposerReaderTest, TracksEndAtTheirSizeOrAtTheEndOfTheFile) {
  // The first track's size ends it after one note; the second is cut by the end of
  // the file inside an event: its notes so far still end, and reading stops there.
  RecomposerWriter song(kOlder);
  // The size covers 44 bytes of track header, one 4-byte event and half of another. It ends the
  // track inside the event for key 61, which must not sound.
  song.track(0).note(60, 10, 5, 100).raw({0x3D, 10}).auto_end_of_track(false).track_size(44 + 4 + 2);
  song.track(1).note(62, 10, 50, 100).note(63, 10, 5, 100);
  song.track(2).note(64, 10, 5, 100);
  std::vector<uint8_t> bytes = song.bytes();
  // The tracks start at 0x586 in the older layout, and the first takes 44 + 4 + 2 bytes. The
  // second is left with the same amount, so the file ends within its second event.
  const size_t second = 0x586 + 44 + 4 + 2;
  bytes.resize(second + 44 + 4 + 2);
  ReadResult r = read(bytes);
  EXPECT_EQ(r.result, 0);
  // Note 62 keeps its full gate of 50, although its track breaks off at tick 10. Track 2 adds
  // nothing.
  EXPECT_EQ(notes(r), (std::vector<MidiEvent>{on(0, 0, 60), on(0, 1, 62), off(5, 0, 60), off(50, 1, 62)}));
}

TEST_F(RecomposerReaderTest, ASongReadingTooManyEventsIsGivenUp) {
  // Three nested loops of 129 x 254 x 254 rounds over a silent one-tick note read just
  // under 2^24 events, well within 600 s at a time base of 60000: the first track is
  // read whole, the second passes the song's 2^24 and ends the song there.
  capture_->verbosity = 1;
  RecomposerWriter song(kOlder);
  song.time_base(60000);
  for (int t = 0; t < 2; ++t) {
    song.track(t).note(60 + t, 1, 1, 100);
    for (int i = 0; i < 3; ++i) song.event(Rcp::kLoopStart, 0, 0, 0);
    // Gate 0 adds nothing to the event list, which would otherwise have to hold millions of notes.
    song.note(70, 1, 0, 100);
    // 129 x 254 x 254 is 8322564 rounds. Note and loop end are two events in each, 16645128 in
    // all, and the outer loops add a little; 2^24 is 16777216. The same number of ticks lasts
    // about 69 s.
    song.event(Rcp::kLoopEnd, 129, 0, 0).event(Rcp::kLoopEnd, 254, 0, 0).event(Rcp::kLoopEnd, 254, 0, 0);
  }
  song.track(2).note(62, 1, 1, 100);
  capture_->clear();
  ReadResult r = read(song);
  // Giving up is not a failure: what was read so far stays in the list with its note-offs, and the
  // result is 0. Track 2 is not read.
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(capture_->saw("RCP: Too many events in track 1 (ch=1)"));
  EXPECT_EQ(notes(r), (std::vector<MidiEvent>{on(0, 0, 60), on(0, 1, 61), off(1, 0, 60), off(1, 1, 61)}));
}

// --- traces ------------------------------------------------------------------------

TEST_F(RecomposerReaderTest, EventsAreTracedAtVerbosityFour) {
  RecomposerWriter older(kOlder);
  older.track(2).note(60, 24, 48, 100).event(Rcp::kLoopStart, 0, 0, 0).event(Rcp::kLoopEnd, 2, 0, 0);
  capture_->clear();
  read(older);
  // The number in brackets is the event's offset in its track, and the time follows it. The third
  // event lies at 44 + 2 x 4 = 52. The step shown for a LoopEnd is its repeat count, and sp is 1
  // while the loop is open.
  EXPECT_TRUE(capture_->saw("[44] 0 NoteOn 60: ch=2 step=24 a=48 b=100 sp=0"));
  EXPECT_TRUE(capture_->saw("[52] 24 LoopEnd: ch=2 step=2 a=0 b=0 sp=1"));
  EXPECT_TRUE(capture_->saw("NoteOff 60"));

  RecomposerWriter newer(kNewer);
  newer.track(0).event(Rcp::kControlChange, 300, 0x107, 64);
  capture_->clear();
  read(newer);
  // Events of a newer track begin at offset 46. The gate field holds 0x107 = 263, and a is its low
  // byte, 7.
  EXPECT_TRUE(capture_->saw("[46] 0 ControlChange: ch=0 step=300 gate=263 a=7 b=64 sp=0"));

  capture_->verbosity = 3;
  capture_->clear();
  read(newer);
  EXPECT_FALSE(capture_->saw("ControlChange"));
}

TEST(RecomposerCommandName, NamesNotesAndCommands) {
  // Values up to 127 are keys, so the number is part of the name. Codes such as 0xC4 and 0xFF
  // belong to no command and give Unknown.
  const std::pair<int, const char*> cases[] = {
      {0, "NoteOn 0"},          {60, "NoteOn 60"},          {127, "NoteOn 127"},
      {0x93, "UserExclusive3"}, {0x98, "ChannelExclusive"}, {0xC0, "DX7 function"},
      {0xC4, "Unknown"},        {0xCF, "TX802 P PCED"},     {0xE2, "Bank&ProgCng"},
      {0xF7, "2ndEvent"},       {0xFE, "EndOfTrack"},       {0xFF, "Unknown"},
  };
  for (const auto& [command, name] : cases) EXPECT_STREQ(command_name(command), name) << command;
}

// --- through read_song -------------------------------------------------------------

TEST_F(RecomposerReaderTest, ReadSongPlaysBothGenerations) {
  testing::ScopedRate rate(44100);
  for (RcpGeneration g : kGenerations) {
    SCOPED_TRACE(generation_name(g));
    RecomposerWriter song(g);
    song.tempo(120).time_base(48);
    song.track(0).event(Rcp::kProgramChange, 0, 5, 0).note(60, 48, 24, 100).note(62, 48, 24, 100);
    // The name ends in .rcp for both generations, so the newer one has to be told by its contents.
    const testing::ReadSong r = testing::read_bytes(song.bytes(), testing::fresh_song_name("play") + ".rcp");
    ASSERT_TRUE(r.ok);
    // 459.375 samples a tick: 48 ticks are 22050 samples, 24 ticks 11025.
    const std::vector<MidiEvent> expected = {
        {0, ME_PROGRAM, 0, 5, 0}, on(0, 0, 60), off(11025, 0, 60), on(22050, 0, 62), off(33075, 0, 62)};
    // The other event types are filtered out, so the test rests on the program, the notes and
    // their times in samples.
    EXPECT_EQ(only(r.events, {ME_PROGRAM, ME_NOTEON, ME_NOTEOFF}), expected);
  }
}

}  // namespace
}  // namespace melvanor::midi
