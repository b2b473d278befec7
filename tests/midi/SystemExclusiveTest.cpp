/*
 * Feeds system exclusive messages to the interpreter and checks the events, texts and module id
 * that result, then checks how the system mode steers bank and map selection. The interpreter
 * works on state outside its arguments: the current song record, the event list, the text table
 * and the read state's port. The fixture sets these up for a test and releases them afterwards.
 * The system mode is not part of that, so the tests that change it set it again at their end.
 */
#include "midi/SystemExclusive.h"

#include <gtest/gtest.h>

#include <vector>

#include "SongTestSupport.h"
#include "instruments/ToneBank.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "midi/SongReadState.h"

namespace melvanor::midi {
namespace {

using testing::ScopedCapture;

class SysexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module id is kept in the song record, so a fresh name keeps the maker found in one test
    // from deciding the result of another.
    info_ = find_or_create_song_info(testing::fresh_song_name("sysex").c_str());
    set_current_song_info(info_);
    list_init();
    // One test sets the port to 1, and the port shifts channels, so it has to start from 0 again.
    read_state().port = 0;
  }
  void TearDown() override {
    release_event_list();
    release_text_table();
    set_current_song_info(nullptr);
  }
  // The message as it stands in the file, without the leading 0xF0.
  int32_t interpret(const std::vector<uint8_t>& d, MidiEvent& out) {
    // Clearing first means that fields the interpreter leaves alone compare as zero with the
    // expected event.
    out = MidiEvent{};
    return interpret_sysex(d.data(), static_cast<int32_t>(d.size()), out);
  }
  SongInfo* info_ = nullptr;
  ScopedCapture capture_;
};

TEST_F(SysexTest, MessagesAndTheirEvents) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int32_t produced;
    // Fields are time, type, channel, a, b. A 16-bit volume is split low byte first: 33025 is
    // 0x8101, so a is 0x01 and b is 0x81. For part messages the low digit of the block picks the
    // channel: block 0 gives 9, block 1 gives 0 and block 0x0A gives 10. A wrong checksum does not
    // stop a message: the part pan row carries 0x00 where the sum calls for 0x11.
    MidiEvent event;
  } cases[] = {
      {"GS reset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 1, {0, ME_RESET, 0, 2, 0}},
      {"GS reset, other device", {0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 0, {}},
      {"rhythm part, block 0 = part 10", {0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7}, 1,
       {0, ME_DRUMPART, 9, 2, 0}},
      {"rhythm part, block 1", {0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x01, 0x19, 0xF7}, 1,
       {0, ME_DRUMPART, 0, 1, 0}},
      {"rhythm part, block 0x0A", {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x00, 0x19, 0xF7}, 1,
       {0, ME_DRUMPART, 10, 0, 0}},
      {"key shift", {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x16, 0x40, 0x00, 0xF7}, 1, {0, ME_KEYSHIFT, 1, 0x40, 0}},
      {"part pan", {0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x1C, 0x00, 0x00, 0xF7}, 1, {0, ME_RANDOM_PAN, 2, 0, 0}},
      {"GS master volume 127", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x00, 0xF7}, 1,
       {0, ME_MASTER_VOLUME, 0, 0xFF, 0xFF}},
      {"GS master volume 64 = 33025", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x00, 0xF7}, 1,
       {0, ME_MASTER_VOLUME, 0, 0x01, 0x81}},
      {"GS reverb macro", {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x00, 0xF7}, 0, {}},
      {"XG system on", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 1, {0, ME_RESET, 0, 3, 0}},
      {"universal master volume 65027", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}, 1,
       {0, ME_MASTER_VOLUME, 0, 0x03, 0xFE}},
      {"master volume of device 3", {0x7F, 0x03, 0x04, 0x01, 0x00, 0x7F, 0xF7}, 1, {0, ME_MAINVOLUME, 3, 254, 0}},
      {"master volume without its end byte", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F}, 0, {}},
      {"GM system on", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, 1, {0, ME_RESET, 0, 1, 0}},
      {"GM system off", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, 1, {0, ME_RESET, 0, 0, 0}},
      {"other universal", {0x7E, 0x7F, 0x06, 0x01, 0xF7}, 0, {}},
      {"other maker", {0x42, 0x30, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MidiEvent out{};
    EXPECT_EQ(interpret(c.data, out), c.produced);
    // When no event is produced, the contents of out are not looked at.
    if (c.produced) {
      EXPECT_EQ(out, c.event);
    }
  }
  EXPECT_TRUE(capture_->saw("SysEx: GM System Enable"));
  EXPECT_TRUE(capture_->saw("SysEx: GM System Disable"));
}

TEST_F(SysexTest, DisplayTextBecomesAnInsertText) {
  MidiEvent out{};
  ASSERT_EQ(interpret({0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'H', 'e', 'l', 'l', 'o', 0x12, 0xF7}, out), 1);
  EXPECT_EQ(out.type, ME_INSERT_TEXT);
  // The table has to be finished before texts can be looked up by number.
  finish_text_table();
  // The event carries only a 16-bit number for the text. The stored string has one character in
  // front of the message, which the + 1 steps over, and the byte before 0xF7 is not part of the
  // text.
  EXPECT_STREQ(text_lookup(event_value16(out)) + 1, "Hello");
}

TEST_F(SysexTest, PortAddsToTheChannel) {
  read_state().port = 1;
  MidiEvent out{};
  ASSERT_EQ(interpret({0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x19, 0xF7}, out), 1);
  // Block 0 means channel 9, and port 1 adds 16: 9 + 16 = 25.
  EXPECT_EQ(out.channel, 25);
}

TEST_F(SysexTest, TheFirstMakerMessageFixesTheModuleIdAndTheResetMode) {
  MidiEvent out{};
  interpret({0x7E, 0x7F, 0x09, 0x01, 0xF7}, out);
  EXPECT_EQ(info_->moduleId, 0x7E);
  interpret({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, out);
  // The universal id 0x7E gives way to a maker's id, but the later 0x41 does not replace 0x43.
  EXPECT_EQ(info_->moduleId, 0x43);
  interpret({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, out);
  EXPECT_EQ(info_->moduleId, 0x43);

  // A reset naming no system (GM off) derives the mode from the manufacturer byte.
  struct Case {
    uint8_t module_id;
    // A value other than 0 wins over the module id: 0x43 with value 2 gives GS, not XG.
    int32_t value;
    int32_t mode;
  } cases[] = {{0x43, 0, kSystemXg}, {0x41, 0, kSystemGs}, {0x7E, 0, kSystemGm}, {0x00, 0, kSystemNone},
               {0x43, 2, kSystemGs}, {0x00, 1, kSystemGm}, {0x41, 3, kSystemXg}};
  for (const Case& c : cases) {
    info_->moduleId = c.module_id;
    system_mode_from_reset(c.value);
    EXPECT_EQ(system_mode(), c.mode) << int(c.module_id) << " " << c.value;
  }
  system_mode_from_reset(kSystemNone);
}

// In GS mode the MSB is the bank and the LSB picks the map. In XG mode the LSB is the bank, while
// the MSB picks the map and sets or clears the drum flag. Without a system the MSB is the bank and
// the map stays. A bank byte of -1 counts as 0.
TEST_F(SysexTest, ProgramChangeBankFollowsGsAndXgRules) {
  struct Case {
    int32_t mode;
    bool drum;
    int32_t msb, lsb;
    int32_t bank_out, map_out;
    bool drum_out;
  } cases[] = {
      {kSystemGs, true, -1, 2, 0, instruments::kMapSc88Drum, true},  // GS drum channel after LSB 2
      {kSystemGs, false, 8, 3, 8, instruments::kMapSc88Pro, false},
      {kSystemGs, false, -1, 1, 0, instruments::kMapSc55, false},
      {kSystemGs, false, 4, 9, 4, instruments::kMapNone, false},  // strange LSB: map unchanged
      {kSystemXg, false, 127, 5, 5, instruments::kMapXgDrum, true},
      {kSystemXg, true, 0, -1, 0, instruments::kMapXg, false},
      {kSystemXg, false, 64, 2, 2, instruments::kMapXgSfx64, false},
      {kSystemXg, false, 10, 1, 1, instruments::kMapNone, false},  // strange MSB: nothing changes
      {kSystemNone, false, 3, 7, 3, instruments::kMapNone, false},
      {kSystemNone, false, -1, 7, 0, instruments::kMapNone, false},
  };
  for (const Case& c : cases) {
    system_mode_from_reset(c.mode);
    bool drum = c.drum;
    // The map is passed in and may come back unchanged, so it starts at kMapNone for each row to
    // make an untouched map visible.
    int32_t map = instruments::kMapNone;
    EXPECT_EQ(program_change_bank(9, c.msb, c.lsb, drum, map, 0), c.bank_out) << c.mode << " " << c.msb << " " << c.lsb;
    EXPECT_EQ(map, c.map_out) << c.mode << " " << c.msb << " " << c.lsb;
    EXPECT_EQ(drum, c.drum_out) << c.mode << " " << c.msb << " " << c.lsb;
  }
  EXPECT_TRUE(capture_->saw("(GS ch=9 SC-88 MAP)"));
  EXPECT_TRUE(capture_->saw("(XG: ch=9 Strange bank MSB 10)"));
  system_mode_from_reset(kSystemXg);
  EXPECT_EQ(default_map_for(true), instruments::kMapXgDrum);
  EXPECT_EQ(default_map_for(false), instruments::kMapXg);
  system_mode_from_reset(kSystemGs);
  // GS has no default drum map here, although LSB 2 on a drum channel selects one in the first row
  // above.
  EXPECT_EQ(default_map_for(true), instruments::kMapNone);
  system_mode_from_reset(kSystemNone);
}

}  // namespace
}  // namespace melvanor::midi
