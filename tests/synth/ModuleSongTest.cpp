// What the engine does differently for module songs: their channels play special
// patches, none of them is a drum part, no program slot is left marked for loading,
// and the interfaces name a channel's instrument after its sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Memory.h"
#include "fixtures/ModuleWriter.h"
#include "instruments/SpecialPatch.h"
#include "instruments/ToneBank.h"
#include "midi/SongInfo.h"
#include "support/TempDir.h"
#include "synth/ChannelInstrumentName.h"
#include "synth/Engine.h"
#include "synth/EngineFixture.h"
#include "synth/Playback.h"

namespace melvanor::testing {
namespace {

class ModuleSongTest : public EngineTest {
 protected:
  void TearDown() override {
    instruments::free_special_patches(-1);
    midi::set_current_song_info(nullptr);
    EngineTest::TearDown();
  }
};

TEST_F(ModuleSongTest, ChannelsPlayTheirSamplesAndNoneIsADrumPart) {
  ASSERT_TRUE(common::settings().drum_channels & (1u << 9));
  TempDir dir("module-song");
  ModuleSpec m;
  m.signature = "16CN";
  m.channels = 16;
  ModuleSampleSpec sine = module_sample("sine", module_sine(32, 8));
  sine.loop_length_words = 128;
  m.samples = {sine};
  m.pattern(0).cell(0, 0) = {428, 1};
  m.pattern(0).cell(0, 9) = {214, 1};
  const std::vector<uint8_t> bytes = build_module(m);
  const std::string path = dir.write("song.mod", std::string(bytes.begin(), bytes.end()));

  EXPECT_EQ(synth::play_song(path.c_str()), common::CmdSongEnded);
  EXPECT_FALSE(ui_->saw("Strange"));
  double peak = 0;
  for (int32_t v : out_.values) peak = std::max(peak, std::abs(static_cast<double>(v)));
  EXPECT_GT(peak, 0);
  EXPECT_FALSE(synth::is_drum_channel(9));
  // The conversion pass marked program 0 for the melodic channels and note 72 for
  // channel 9; nothing is left to load for the next song.
  EXPECT_EQ(instruments::tone_bank(false, 0)->slots[0].instrument, nullptr);
  EXPECT_EQ(instruments::tone_bank(true, 0)->slots[72].instrument, nullptr);
}

TEST_F(ModuleSongTest, ChannelInstrumentNames) {
  instruments::create_tone_bank(false, 3);
  instruments::ProgramSlot& zero5 = instruments::tone_bank(false, 0)->slots[5];
  instruments::ProgramSlot& zero6 = instruments::tone_bank(false, 0)->slots[6];
  instruments::ProgramSlot& three5 = instruments::tone_bank(false, 3)->slots[5];
  zero5.comment = common::guarded_strdup("zero five");
  zero6.comment = common::guarded_strdup("zero six");
  three5.comment = common::guarded_strdup("three five");
  const std::vector<int8_t> data(16, 10);
  instruments::install_module_sample(2, {"lead", data, 0, 0}, "test");
  instruments::install_module_sample(3, {nullptr, data, 0, 0}, "test");

  midi::SongInfo* smf = midi::find_or_create_song_info("names.mid");
  midi::SongInfo* module = midi::find_or_create_song_info("names.mod");
  module->fileType = midi::kFileTypeFourChannelModule;
  const struct {
    midi::SongInfo* song;
    int32_t channel, bank, program, special;
    const char* name;
  } cases[] = {
      {smf, 9, 0, 5, 0, ""},  // a drum channel
      {smf, 0, 0, -1, 0, "Special Program"},
      {smf, 0, 3, 5, 0, "three five"},
      {smf, 0, 3, 6, 0, "zero six"},  // bank 3 has no comment for it
      {smf, 0, 7, 5, 0, "zero five"},  // no bank 7
      {smf, 0, 0, 9, 0, ""},
      {module, 0, 0, 5, 2, "lead"},
      {module, 1, 0, 5, 3, "MOD"},  // a patch without a name
      {module, 2, 0, 5, 0, "MOD"},
      {module, 3, 0, -1, 2, "Special Program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    midi::set_current_song_info(c.song);
    synth::Channel& ch = synth::engine().channels[c.channel];
    ch.bank = static_cast<int8_t>(c.bank);
    ch.program = static_cast<int8_t>(c.program);
    ch.specialPatch = static_cast<uint8_t>(c.special);
    EXPECT_STREQ(synth::channel_instrument_name(c.channel), c.name);
  }
  for (instruments::ProgramSlot* slot : {&zero5, &zero6, &three5}) {
    common::guarded_free(slot->comment);
    slot->comment = nullptr;
  }
}

}  // namespace
}  // namespace melvanor::testing
