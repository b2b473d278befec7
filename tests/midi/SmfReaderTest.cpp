// Songs built with SmfBuilder, read through read_song into their final event arrays
// (output rate 44100 Hz unless a test says otherwise).
#include "midi/SmfReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SongTestSupport.h"
#include "common/Settings.h"
#include "instruments/ToneBank.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "text/JapaneseText.h"

namespace melvanor::midi {
namespace {

using testing::only;
using testing::read_bytes;
using testing::RunningStatus;
using testing::ScopedCapture;
using testing::ScopedRate;
using testing::SmfBuilder;

// GoogleTest builds a new fixture object for each test, so a test starts with its own rate and
// message capture. What does outlive a test, such as the settings, the tone banks and the song
// records, has to be put back or kept apart by the test itself.
class SmfReaderTest : public ::testing::Test {
 protected:
  // The expected sample times below are worked out for this rate, so changing it invalidates
  // nearly all of them.
  ScopedRate rate_{44100};
  // Tests that read several files clear it between reads where an earlier message could satisfy a
  // later check.
  ScopedCapture capture_;
};

// Tempo 500000 at 480 divisions and 44100 Hz is 45.9375 samples per tick, so 480
// ticks are 22050 samples; 250000 is 22.96875 per tick, its fraction carried along.
TEST_F(SmfReaderTest, Format0SongBecomesTheSampleTimedArray) {
  SmfBuilder song(0, 480);
  song.track()
      .tempo(0, 500000)
      .time_signature(0, 6, 3, 24, 8)
      .program(0, 0, 5)
      .note_on(0, 0, 60, 100)
      .note_on(480, 0, 60, 0)
      .tempo(0, 250000)
      .note_on(100, 0, 62, 90)
      .note_off(100, 0, 62, 64);
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  // A tempo is spread over the event's three byte fields as low, high, middle: 500000 is 0x07A120,
  // hence 0x20, 0x07, 0xA1. A time signature takes two events, told apart by the channel field: 0
  // holds 6 and 8, the denominator already raised from 2^3, and 1 holds the last two values, 24
  // and 8. Adding the rounded steps instead of carrying the fraction would put the last note-off
  // at 26642, not 26643.
  std::vector<MidiEvent> expected = {
      {0, ME_NONE, 0, 0, 0},
      {0, ME_TEMPO, 0x20, 0x07, 0xA1},
      {0, ME_TIMESIG, 0, 6, 8},
      {0, ME_TIMESIG, 1, 24, 8},
      {0, ME_PROGRAM, 0, 5, 0},
      {0, ME_NOTEON, 0, 60, 100},
      {0, ME_NOTE_STEP, 0, 0, 0},
      {22050, ME_NOTEOFF, 0, 60, 0},  // note-on with velocity 0
      {22050, ME_TEMPO, 0x90, 0x03, 0xD0},
      {22050, ME_NOTE_STEP, 0, 1, 0},  // beat steps come after the tick's other events
      {24346, ME_NOTEON, 0, 62, 90},   // 22050 + 100 x 22.96875, truncated
      {26643, ME_NOTEOFF, 0, 62, 64},  // the fraction carried: 22050 + 200 x 22.96875
      {26643, ME_EOT, 0, 0, 0},
  };
  EXPECT_EQ(r.events, expected);
  EXPECT_EQ(r.total, 26643);
}

// The first note lies at tick 960, which would be sample 88200, yet it is expected at 0 with the
// volume change before it kept. The note-off 480 ticks later at 44100 shows that the tempo set in
// the removed stretch still counts; at 500000 us it would be 22050.
TEST_F(SmfReaderTest, LeadingSilenceIsRemovedButEarlyTempoApplies) {
  SmfBuilder song(0, 480);
  song.track().tempo(0, 1000000).control(0, 0, 7, 100).note_on(960, 0, 60, 100).note_off(480, 0, 60);
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  // Beat steps before the first note are dropped; 1000000 us is 91.875 samples per tick.
  std::vector<MidiEvent> expected = {
      {0, ME_MAINVOLUME, 0, 100, 0},
      {0, ME_NOTEON, 0, 60, 100},
      {0, ME_NOTE_STEP, 0, 2, 0},
      {44100, ME_NOTEOFF, 0, 60, 0},
  };
  EXPECT_EQ(only(r.events, {ME_MAINVOLUME, ME_NOTEON, ME_NOTEOFF, ME_NOTE_STEP}), expected);
}

TEST_F(SmfReaderTest, FormatsOrderTracksAsSpecifiedForEach) {
  // Both formats get the same two tracks, so a difference in the result can come only from the
  // format number in the header.
  auto two_tracks = [](int format) {
    SmfBuilder song(format, 480);
    song.track().program(0, 0, 1).note_on(0, 0, 60, 100).note_off(480, 0, 60);
    song.track().program(0, 1, 2).note_on(0, 1, 64, 100).note_off(480, 1, 64);
    return read_bytes(song);
  };
  // Format 1: both tracks from tick 0, track 0's events first at equal ticks.
  std::vector<MidiEvent> format1 = {
      {0, ME_PROGRAM, 0, 1, 0},  {0, ME_NOTEON, 0, 60, 100},  {0, ME_PROGRAM, 1, 2, 0},
      {0, ME_NOTEON, 1, 64, 100}, {22050, ME_NOTEOFF, 0, 60, 0}, {22050, ME_NOTEOFF, 1, 64, 0},
  };
  EXPECT_EQ(only(two_tracks(1).events, {ME_PROGRAM, ME_NOTEON, ME_NOTEOFF}), format1);
  // Format 2: the second track starts where the first ended.
  std::vector<MidiEvent> format2 = {
      {0, ME_PROGRAM, 0, 1, 0},          {0, ME_NOTEON, 0, 60, 100},      {22050, ME_NOTEOFF, 0, 60, 0},
      {22050, ME_PROGRAM, 1, 2, 0},      {22050, ME_NOTEON, 1, 64, 100},  {44100, ME_NOTEOFF, 1, 64, 0},
  };
  EXPECT_EQ(only(two_tracks(2).events, {ME_PROGRAM, ME_NOTEON, ME_NOTEOFF}), format2);
}

// The standard lets a meta event cancel running status, but the reader is expected to accept files
// that rely on it afterwards. The builder is therefore switched to leave the status byte out
// across the text event.
TEST_F(SmfReaderTest, RunningStatusSurvivesMetaAndRealTimeMessages) {
  SmfBuilder song(0, 480);
  song.running_status(RunningStatus::AcrossMeta);
  song.track()
      .note_on(0, 3, 60, 100)
      .text(0, 2, "(c) nobody")
      .note_on(0, 3, 62, 100)  // written without a status byte
      .raw({0x00, 0xF8})       // timing clock: the running status stays note-on, channel 3
      .raw({0x00, 64, 100});
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  std::vector<MidiEvent> expected = {
      {0, ME_NOTEON, 3, 60, 100}, {0, ME_NOTEON, 3, 62, 100}, {0, ME_NOTEON, 3, 64, 100}};
  EXPECT_EQ(only(r.events, {ME_NOTEON}), expected);
  EXPECT_TRUE(capture_->saw("(Sys real time timing clock)"));
}

// Switch-like controllers are reduced to 0 or 1 with the limit between 63 and 64, as the two
// sustain messages show. The bend 0x2001 is split into 7-bit halves, low first: 0x01 and 0x40.
TEST_F(SmfReaderTest, ControllersBecomeTheirEvents) {
  SmfBuilder song(0, 480);
  song.track()
      .note_on(0, 0, 60, 100)
      .control(0, 0, 0, 3)
      .control(0, 0, 32, 4)
      .control(0, 0, 37, 10)
      .control(0, 0, 5, 3)  // carries the remembered low part
      .control(0, 0, 64, 64)
      .control(0, 0, 64, 63)
      .control(0, 0, 65, 127)
      .control(0, 0, 91, 40)
      .control(0, 0, 101, 0)
      .control(0, 0, 126, 1)
      .control(0, 0, 2, 9)  // no event
      .pitch_bend(0, 0, 0x2001)
      .key_pressure(0, 0, 60, 33)
      .channel_pressure(0, 0, 44);
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  // Controller 37 gives the low part of the portamento time and controller 5 the high part; each
  // sends the pair as known so far, first 10 and 0, then 10 and 3.
  std::vector<MidiEvent> expected = {
      {0, ME_TONE_BANK_MSB, 0, 3, 0},    {0, ME_TONE_BANK_LSB, 0, 4, 0}, {0, ME_PORTAMENTO_TIME, 0, 10, 0},
      {0, ME_PORTAMENTO_TIME, 0, 10, 3}, {0, ME_SUSTAIN, 0, 1, 0},       {0, ME_SUSTAIN, 0, 0, 0},
      {0, ME_PORTAMENTO, 0, 1, 0},       {0, ME_REVERB_EFFECT, 0, 40, 0}, {0, ME_RPN_MSB, 0, 0, 0},
      {0, ME_MONO, 0, 1, 0},             {0, ME_PITCHWHEEL, 0, 0x01, 0x40}, {0, ME_KEYPRESSURE, 0, 60, 33},
      {0, ME_CHANNEL_PRESSURE, 0, 44, 0},
  };
  // The filter relies on the order of the event type constants: those between ME_KEYPRESSURE and
  // ME_POLY are taken, without the program changes. A type moved into or out of that range changes
  // what this test sees.
  std::vector<MidiEvent> got;
  for (const MidiEvent& e : r.events) {
    if (e.type >= ME_KEYPRESSURE && e.type <= ME_POLY && e.type != ME_PROGRAM) got.push_back(e);
  }
  EXPECT_EQ(got, expected);
  // A controller without an event still leaves a trace in the messages.
  EXPECT_TRUE(capture_->saw("(Control ch=0 2: 9)"));
}

TEST_F(SmfReaderTest, TextsLyricsMarkersAndSongInfo) {
  SmfBuilder song(0, 480);
  song.track()
      .text(0, 3, "  My   Song ")
      .text(0, 1, "first text")
      .text(0, 5, "la")
      .text(0, 6, "  verse   one ")
      .text(0, 6, "")  // "()" makes no event
      .note_on(0, 0, 60, 100);
  // Song records are kept by name and hold on to their title, so a name already used by another
  // read could bring in an old title.
  std::string name = testing::fresh_song_name();
  testing::ReadSong r = read_bytes(song.bytes(), name);
  ASSERT_TRUE(r.ok);
  std::vector<MidiEvent> texts = only(r.events, {ME_LYRIC, ME_MARKER, ME_TEXT});
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].type, ME_LYRIC);
  // A stored text has one byte in front of its characters, 0x24 for this lyric; the other checks
  // step over it with + 1.
  EXPECT_STREQ(text_lookup(event_value16(texts[0])), "\x24la");
  EXPECT_EQ(texts[1].type, ME_MARKER);
  // Runs of blanks shrink to one in a marker, but those at the ends stay, inside the added
  // parentheses. The title is treated alike and also trimmed, while the printed message shows the
  // text untouched.
  EXPECT_STREQ(text_lookup(event_value16(texts[1])) + 1, "( verse one )");
  const SongInfo* info = find_song_info(name.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->title, "My Song");
  EXPECT_STREQ(info->firstText, "first text");
  EXPECT_EQ(info->infoValid, 1);
  EXPECT_TRUE(capture_->saw("Sequence:   My   Song "));

  // The title survives a second reading of the same name.
  SmfBuilder other(0, 480);
  other.track().text(0, 3, "Other").note_on(0, 0, 60, 100);
  ASSERT_TRUE(read_bytes(other.bytes(), name).ok);
  // The pointer from before the second read is used again, so the record must stay in place when
  // its name is read once more.
  EXPECT_STREQ(info->title, "My Song");
}

// The marker text stands in one track and the lyrics in the next one, where the two @T texts are
// also joined with a space to form the title. The texts of the first and last tracks must give no
// event.
TEST_F(SmfReaderTest, KaraokeTrackGivesKaraokeLyricsAndTitle) {
  SmfBuilder song(1, 480);
  song.track().text(0, 3, "tempo track");
  song.track().text(0, 1, "@KMIDI KARAOKE FILE");
  song.track().text(0, 1, "@Tsong").text(0, 1, "@Tsinger").text(0, 1, "word").note_on(0, 0, 60, 100);
  song.track().text(0, 1, "after");  // the karaoke track is over
  std::string name = testing::fresh_song_name();
  testing::ReadSong r = read_bytes(song.bytes(), name);
  ASSERT_TRUE(r.ok);
  // Plain text events are selected too, so that a text wrongly turned into one would upset the
  // count of three.
  std::vector<MidiEvent> lyrics = only(r.events, {ME_KARAOKE_LYRIC, ME_TEXT});
  ASSERT_EQ(lyrics.size(), 3u);
  for (const MidiEvent& e : lyrics) EXPECT_EQ(e.type, ME_KARAOKE_LYRIC);
  EXPECT_STREQ(text_lookup(event_value16(lyrics[2])) + 1, "word");
  EXPECT_STREQ(find_song_info(name.c_str())->karaokeTitle, "song singer");
}

// An ordinary text event becomes chorus text only after a set of sysex messages has come: the
// reserve message and one for each of the eight slots, 0x38 to 0x3F. They go before the text in
// the same track because the reader must have seen them all by then.
TEST_F(SmfReaderTest, ChorusTextAfterTheGsVoiceReserveAndSlots) {
  std::vector<uint8_t> reserve = {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x10};
  for (int i = 0; i < 18; ++i) reserve.push_back(1);
  reserve.insert(reserve.end(), {0x00, 0xF7});
  SmfBuilder song(0, 480);
  song.track().sysex(0, reserve);
  for (int slot = 0; slot < 8; ++slot) {
    song.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, static_cast<uint8_t>(0x38 + slot), 1, 2, 3, 0, 0xF7});
  }
  song.text(0, 1, "sing along").note_on(0, 0, 60, 100);
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(capture_->saw("Chorus text start"));
  EXPECT_EQ(only(r.events, {ME_CHORUS_TEXT}).size(), 1u);
}

// Port 1 adds 16 to a channel, so the second track's channel 0 is 16, both for its note and for
// the part named in its sysex.
TEST_F(SmfReaderTest, ResetsAndSysexOnTheSecondPort) {
  SmfBuilder song(1, 480);
  song.track().sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}).note_on(0, 0, 60, 100);
  song.track()
      .port(0, 1)
      .sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})
      .sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x02, 0x18, 0xF7})  // part 1 of port 1
      .note_on(0, 0, 62, 100);
  std::string name = testing::fresh_song_name();
  testing::ReadSong r = read_bytes(song.bytes(), name);
  ASSERT_TRUE(r.ok);
  std::vector<MidiEvent> expected = {
      {0, ME_RESET, 0, 2, 0},
      {0, ME_NOTEON, 0, 60, 100},
      {0, ME_RESET, 0, 3, 0},
      {0, ME_DRUMPART, 16, 2, 0},  // channel 0 is in use, so 16 stays 16
      {0, ME_NOTEON, 16, 62, 100},
  };
  EXPECT_EQ(only(r.events, {ME_RESET, ME_DRUMPART, ME_NOTEON}), expected);
  // The module id stays the leading byte of the first sysex, 0x41, although a later one starts
  // with 0x43.
  EXPECT_EQ(find_song_info(name.c_str())->moduleId, 0x41);
  EXPECT_EQ(find_song_info(name.c_str())->highestChannel, 16);
}

// A port 1 channel is moved to its number modulo 16 if the song leaves that one free. Port 0 uses
// 0 to 3 here, so 20 can go to 4 and 25 to 9, and the highest channel drops from 25 to 9.
TEST_F(SmfReaderTest, FoldsPortOneChannelsIntoFreeChannels) {
  SmfBuilder song(1, 480);
  song.track().note_on(0, 0, 60, 100).note_on(0, 1, 60, 100).note_on(0, 2, 60, 100).note_on(0, 3, 60, 100);
  song.track().port(0, 1).note_on(0, 4, 70, 100).note_on(0, 9, 36, 100);
  std::string name = testing::fresh_song_name();
  testing::ReadSong r = read_bytes(song.bytes(), name);
  ASSERT_TRUE(r.ok);
  std::vector<MidiEvent> notes = only(r.events, {ME_NOTEON});
  // At equal ticks the first track's four notes come first, which makes entries 4 and 5 the port 1
  // notes.
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[4].channel, 4);  // port 1 channel 4 = 20
  EXPECT_EQ(notes[5].channel, 9);  // 25 goes to the free channel 9
  EXPECT_TRUE(capture_->saw("channel 20 => 4"));
  EXPECT_TRUE(capture_->saw("channel 25 => 9"));
  EXPECT_EQ(find_song_info(name.c_str())->highestChannel, 9);
}

TEST_F(SmfReaderTest, QuietChannelsAreDroppedButKeepTime) {
  common::RunSettings saved = common::settings();
  // One bit stands for one channel, so this silences channel 2 only.
  common::settings().quiet_channels = 1u << 2;
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100).note_on(480, 2, 61, 100).note_on(480, 0, 62, 100);
  testing::ReadSong r = read_bytes(song);
  // The settings are restored before the first ASSERT, since a failing ASSERT leaves the function
  // at once and would let the quiet channel leak into later tests.
  common::settings() = saved;
  ASSERT_TRUE(r.ok);
  // The dropped note's 480 ticks still count: the last note lies at tick 960, which is 44100
  // samples.
  std::vector<MidiEvent> expected = {{0, ME_NOTEON, 0, 60, 100}, {44100, ME_NOTEON, 0, 62, 100}};
  EXPECT_EQ(only(r.events, {ME_NOTEON}), expected);
}

// Reading a song only marks the slots its notes use. A melodic note marks the slot of its
// channel's program, whereas a note on channel 9 marks the drum slot of its key, here 36.
TEST_F(SmfReaderTest, MarksTheInstrumentsTheSongNeeds) {
  instruments::ToneBank* bank0 = instruments::tone_bank(false, 0);
  instruments::ToneBank* drums0 = instruments::tone_bank(true, 0);
  ASSERT_NE(bank0, nullptr);
  ASSERT_NE(drums0, nullptr);
  // The fallback is exercised only while bank 5 is absent, so this is checked first.
  ASSERT_EQ(instruments::tone_bank(false, 5), nullptr);
  SmfBuilder song(0, 480);
  song.track()
      .program(0, 0, 5)
      .note_on(0, 0, 60, 100)
      .control(0, 1, 0, 5)  // tone bank 5 does not exist: bank 0 instead, reported once
      .program(0, 1, 7)
      .note_on(0, 1, 60, 100)
      .note_on(0, 1, 61, 100)
      .note_on(0, 9, 36, 100);
  ASSERT_TRUE(read_bytes(song).ok);
  EXPECT_EQ(bank0->slots[5].instrument, instruments::LOAD_PENDING);
  EXPECT_EQ(bank0->slots[7].instrument, instruments::LOAD_PENDING);
  EXPECT_EQ(drums0->slots[36].instrument, instruments::LOAD_PENDING);
  // Program 6 is never chosen, so a mark there would mean that slots are marked without need.
  EXPECT_EQ(bank0->slots[6].instrument, nullptr);
  int warnings = 0;
  for (const auto& m : capture_->messages) warnings += m.text == "Tone bank 5 is undefined";
  EXPECT_EQ(warnings, 1);
  // The marks are taken out again because the banks are looked up by number and not owned by this
  // test.
  for (auto* slot : {&bank0->slots[5], &bank0->slots[7], &drums0->slots[36]}) slot->instrument = nullptr;
}

TEST_F(SmfReaderTest, FileSystemHeaderAndForeignFiles) {
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100);
  // 128 bytes in front of the MIDI header must be skipped and not taken as a sign of a foreign
  // file.
  song.prefix(std::vector<uint8_t>(128, 0));
  EXPECT_TRUE(read_bytes(song).ok);

  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  EXPECT_FALSE(read_bytes(riff, "foreign.wav").ok);
  EXPECT_TRUE(capture_->saw("foreign.wav: Not a MIDI file!"));
  // Two bytes are fewer than the four of the header's tag, so the end of the data comes in the
  // middle of the check.
  EXPECT_FALSE(read_bytes({'M', 'T'}, "short.mid").ok);
  EXPECT_TRUE(capture_->saw("short.mid: Not a MIDI file!"));
}

// Broken and hostile files: each is refused or read cut short with its message, and
// whatever could be read is kept.
TEST_F(SmfReaderTest, BrokenFiles) {
  auto note_song = [](int format = 0) {
    SmfBuilder song(format, 480);
    song.track().note_on(0, 0, 60, 100).note_off(480, 0, 60);
    return song;
  };
  // The beginning matches the reset message used for port 0 above, so if this sysex were acted on,
  // an ME_RESET would show up among the types.
  std::vector<uint8_t> long_sysex = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};
  long_sysex.resize(70000, 0);
  long_sysex.push_back(0xF7);

  struct Case {
    const char* what;
    SmfBuilder song;
    bool ok;
    const char* message;  // expected among the messages ("" = none expected)
    std::vector<int> types;  // event types expected between ME_NONE and ME_EOT, beat steps left out
  };
  std::vector<Case> cases;
  cases.push_back({"division 0", note_song().header_division(0), false, "Corrupt MIDI file.", {}});
  // The high byte 0xE7 is -25, meaning 25 frames per second, and the low byte 0 leaves no ticks at
  // all to divide time by.
  cases.push_back({"SMPTE, 0 ticks per frame", note_song().header_division(0xE700), false, "Corrupt MIDI file.", {}});
  cases.push_back({"format 3", SmfBuilder(3, 480).track(), false, "Unknown MIDI file format 3", {}});
  cases.push_back({"long header", note_song().header_length(10), true, "MIDI file header size 10 bytes",
                   {ME_NOTEON, ME_NOTEOFF}});
  {
    SmfBuilder s(1, 480);
    s.raw_chunk({'M', 'T', 'r', 'X', 0, 0, 0, 0});
    cases.push_back({"bad track header", s, true, "Corrupt MIDI file.", {}});
  }
  {
    SmfBuilder s = note_song(1).header_track_count(65535);
    cases.push_back({"65535 tracks claimed", s, true, "Can't read track header.", {ME_NOTEON, ME_NOTEOFF}});
  }
  {
    SmfBuilder s(0, 480);
    // With the automatic end-of-track off, the data stop after a delta time, a note-on status and
    // a key, so the second note lacks its velocity and only the first is kept.
    s.auto_end_of_track(false).track().note_on(0, 0, 60, 100).raw({0x10, 0x90, 61});
    cases.push_back({"cut short", s, true, "Too shorten midi file.", {ME_NOTEON}});
  }
  {
    SmfBuilder s(0, 480);
    // A quantity may take four bytes; here the fourth still has its continuation bit set.
    s.track().note_on(0, 0, 60, 100).raw({0x81, 0x81, 0x81, 0x81, 0x01});
    cases.push_back({"five-byte quantity", s, true, "Illigal Variable-length quantity format.", {ME_NOTEON}});
  }
  {
    SmfBuilder s = note_song(1);
    s.track();
    // Eight of these deltas add up to 2147483640, just within int32; the ninth passes 2147483647.
    // The note after them must be missing while the first track keeps both its events.
    for (int i = 0; i < 9; ++i) s.text(0x0FFFFFFF, 2, "c");
    s.note_on(0, 0, 70, 100);
    cases.push_back({"tick time beyond int32", s, true, "Corrupt MIDI file.", {ME_NOTEON, ME_NOTEOFF}});
  }
  {
    SmfBuilder s(0, 480);
    s.track().sysex(0, long_sysex).note_on(0, 0, 60, 100);
    cases.push_back({"sysex over 64 KiB skipped", s, true, "", {ME_NOTEON}});
  }
  {
    SmfBuilder s(0, 480);
    s.track().meta(0, 0x51, {0x07, 0xA1, 0x20, 0x55}).meta(0, 0x51, {0x07, 0xA1}).note_on(0, 0, 60, 100);
    cases.push_back({"tempo of 4 and of 2 bytes", s, true, "", {ME_TEMPO, ME_NOTEON}});
  }
  {
    SmfBuilder s(0, 480);
    s.track().time_signature(0, 4, 8).time_signature(0, 0, 2).note_on(0, 0, 60, 100);
    cases.push_back({"time signature 4/2^8 and 0/4", s, true, "Invalid time signature", {ME_NOTEON}});
  }
  {
    SmfBuilder s(0, 480);
    s.track().sysex(0, {0x7F, 0x7F, 0x04, 0x01, 0x00, 0xF7}).note_on(0, 0, 60, 100);
    cases.push_back({"master volume without its high byte", s, true, "", {ME_NOTEON}});
  }
  {
    SmfBuilder s(0, 1);
    // At one tick per quarter this tempo is about 739875 samples per tick, so 3000 ticks give some
    // 2.22 billion samples, more than int32 can hold. Unlike the tick overflow, this refuses the
    // whole song.
    s.track().tempo(0, 0xFFFFFF).note_on(0, 0, 60, 100).note_off(3000, 0, 60);
    cases.push_back({"sample counter overflow", s, false, "Overflow the sample counter", {}});
  }
  {
    SmfBuilder s(0, 480);
    s.track().text(0, 2, std::string(300000, 'x')).text(0, 5, std::string(20000, 'y')).note_on(0, 0, 60, 100);
    cases.push_back({"long texts", s, true, "", {ME_LYRIC, ME_NOTEON}});
  }

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases share the same message, so one left from the case before would hide its
    // absence here.
    capture_->clear();
    testing::ReadSong r = read_bytes(c.song);
    EXPECT_EQ(r.ok, c.ok);
    // With an empty message nothing is checked about the messages; such a case rests on its result
    // and its event types.
    if (*c.message != '\0') {
      EXPECT_TRUE(capture_->saw(c.message));
    }
    if (!r.ok) continue;
    std::vector<int> types;
    for (const MidiEvent& e : r.events) {
      if (e.type != ME_NONE && e.type != ME_EOT && e.type != ME_NOTE_STEP) types.push_back(e.type);
    }
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(SmfReaderTest, LongTextIsKeptUpToItsCap) {
  SmfBuilder song(0, 480);
  song.track().text(0, 5, std::string(20000, 'y')).note_on(0, 0, 60, 100);
  testing::ReadSong r = read_bytes(song);
  ASSERT_TRUE(r.ok);
  std::vector<MidiEvent> lyric = only(r.events, {ME_LYRIC});
  ASSERT_EQ(lyric.size(), 1u);
  // The comparison is exact, so a text cut one byte early or late fails as well.
  EXPECT_EQ(std::string(text_lookup(event_value16(lyric[0])) + 1), std::string(kMaxTextBytes, 'y'));
}

// Each output code has its own character length, and JIS also needs escape sequences around the
// text. The cut must fall between whole characters and must still leave room for the closing
// escape.
TEST_F(SmfReaderTest, APrintedTextCutToItsRoomEndsAtACharacterBoundary) {
  // 4095 Shift_JIS characters: with its label beyond the 8191 characters of a
  // printed text in every Japanese output code.
  std::string nihon;
  for (int i = 0; i < 4095; ++i) nihon += "\x93\xfa";
  SmfBuilder song(0, 480);
  song.track().text(0, 4, nihon).note_on(0, 0, 60, 100);
  struct Case {
    const char* code;
    std::string prefix, character, suffix;  // the text is prefix, characters, suffix
  };
  const Case cases[] = {
      {"sjis", "", "\x93\xfa", ""},
      {"euc", "", "\xc6\xfc", ""},
      {"utf8", "", "\xe6\x97\xa5", ""},
      {"jis", "\x1b$B", "\x46\x7c", "\x1b(B"},  // back in ASCII at the end, although cut
  };
  const std::string saved = common::settings().output_text_code;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    common::settings().output_text_code = c.code;
    // The output code is cached, so a changed setting takes effect only after this reset; the same
    // holds when the saved code is put back.
    text::reset_output_code_cache();
    capture_->clear();
    ASSERT_TRUE(read_bytes(song).ok);
    std::string shown;
    for (const auto& m : capture_->messages) {
      if (m.text.rfind("Instrument: ", 0) == 0) shown = m.text;
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.size(), 8191u);
    // The label "Instrument: " takes 12 characters, and they count towards the 8191.
    std::string text = shown.substr(12);
    // This keeps the subtraction of unsigned sizes below from wrapping around, and makes sure that
    // at least something of the text was printed.
    ASSERT_GT(text.size(), c.prefix.size() + c.suffix.size());
    EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(text.substr(text.size() - c.suffix.size()), c.suffix);
    text = text.substr(c.prefix.size(), text.size() - c.prefix.size() - c.suffix.size());
    ASSERT_EQ(text.size() % c.character.size(), 0u);
    for (size_t at = 0; at < text.size(); at += c.character.size()) {
      ASSERT_EQ(text.substr(at, c.character.size()), c.character) << at;
    }
  }
  common::settings().output_text_code = saved;
  text::reset_output_code_cache();
}

// The divisions are expected per second: 0xE7 is -25 for the frames and 0x28 is 40, so 25 x 40 =
// 1000.
TEST_F(SmfReaderTest, SmpteDivisionAndHeaderFields) {
  SmfBuilder song(1, 480);
  song.header_division(0xE728);  // 25 frames per second of 40 ticks
  song.track().note_on(0, 0, 60, 100);
  std::string name = testing::fresh_song_name();
  ASSERT_TRUE(read_bytes(song.bytes(), name).ok);
  const SongInfo* info = find_song_info(name.c_str());
  EXPECT_EQ(info->divisions, 1000);
  EXPECT_EQ(info->format, 1);
  EXPECT_EQ(info->trackCount, 1);
  // The first track follows the 8 bytes of chunk tag and length and the 6 bytes of header data.
  EXPECT_EQ(info->firstTrackOffset, 14);
  EXPECT_EQ(info->fileType, kFileTypeSmf);
  EXPECT_TRUE(capture_->saw("Format: 1  Tracks: 1  Divisions: 1000"));
}

}  // namespace
}  // namespace melvanor::midi
