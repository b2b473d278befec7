// Finding a song's script, the reader's options, a song read with its script, and the
// delivery of commands to the tracer (apply_wrd).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Memory.h"
#include "fixtures/ArchiveWriter.h"
#include "fixtures/SmfBuilder.h"
#include "midi/SongReadState.h"
#include "midi/SongReader.h"
#include "midi/SongTestSupport.h"
#include "support/CapturingInterface.h"
#include "support/TempDir.h"
#include "wrd/WrdTestSupport.h"

namespace melvanor::testing {
namespace {

// A song name and the script name expected for it; an empty `script` means that none can be
// derived.
struct NameCase {
  const char* song;
  const char* script;
};

// The first letter of the extension decides the case of the whole new one: ".Mid" gives ".WRD" and
// ".mID" gives ".wrd". An extension that is only a dot gets lower case.
TEST(WrdScriptName, ReplacesTheExtensionKeepingItsCase) {
  const NameCase cases[] = {
      {"dir/song.mid", "dir/song.wrd"},
      {"dir/song.MID", "dir/song.WRD"},
      {"dir/song.Mid", "dir/song.WRD"},
      {"dir/song.mID", "dir/song.wrd"},
      {"song.", "song.wrd"},
      {"dir/song", ""},        // no extension: no script
      {"dir.v2/song", ""},     // a '.' of the directory is no extension
      {"a.zip#song.mid", "a.zip#song.wrd"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(wrd::wrd_script_name(c.song), c.script) << c.song;
}

TEST(WrdSearchPath, UserDirectoriesThenTheArchiveThenTheSongsDirectory) {
  // Paths added with add_wrd_path stay in the reader from one call to the next, so the list is
  // emptied both before and after the test.
  wrd::reset_wrd_reader();
  wrd::add_wrd_path("/scripts/");
  wrd::add_wrd_path("dir/");
  using Path = std::vector<std::string>;
  // The song's own directory, "dir/", is also a user directory here, and the expected path holds
  // it once.
  EXPECT_EQ(wrd::wrd_search_path("dir/song.mid"), (Path{"/scripts/", "dir/"}));
  EXPECT_EQ(wrd::wrd_search_path("song.mid"), (Path{"/scripts/", "dir/"}));
  // Inside an archive every directory is also looked for among its members.
  EXPECT_EQ(wrd::wrd_search_path("a.lzh#sub/song.mid"),
            (Path{"/scripts/", "a.lzh#/scripts/", "dir/", "a.lzh#dir/", "a.lzh#", "a.lzh#sub/"}));
  wrd::reset_wrd_reader();
}

TEST(WrdOptions, KeysAndValues) {
  wrd::reset_wrd_reader();
  wrd::WrdReaderOptions options;
  // Both ',' and ';' separate options, the case of the key matters (f is the fallback, F the
  // forced script), and an unknown key is passed over. The p value goes to the reader's search
  // path instead of into `options`, which is why it is checked through wrd_search_path.
  wrd::parse_wrd_options("d=3,f=fallback.wrd;F=forced.wrd,p=/extra,x=ignored", options);
  EXPECT_EQ(options.mimpi_level, 3);
  EXPECT_EQ(options.fallback_script, "fallback.wrd");
  EXPECT_EQ(options.forced_script, "forced.wrd");
  EXPECT_EQ(wrd::wrd_search_path("song.mid"), std::vector<std::string>{"/extra"});
  // A d without a value sets level 0; it does not keep the 3 from before.
  wrd::parse_wrd_options("d", options);
  EXPECT_EQ(options.mimpi_level, 0);
  wrd::reset_wrd_reader();
}

// The reader's settings and search path outlive a single read, so the fixture resets them on both
// sides of each test. Within one test they carry over from read to read, and the tests rely on
// that.
class ReadWrd : public ::testing::Test {
 protected:
  void SetUp() override { wrd::reset_wrd_reader(); }
  void TearDown() override { wrd::reset_wrd_reader(); }
  // read_wrd for the song; its result and the script's events.
  std::pair<int32_t, std::vector<std::string>> read(const std::string& song) {
    // Every read starts from a new event list; otherwise the words of an earlier script would turn
    // up in the result again.
    prepare_song({});
    const int32_t found = wrd::read_wrd(song.c_str());
    midi::finish_text_table();
    return {found, script_events()};
  }
  ScopedCapture capture_;
  TempDir dir_{"wrd-find"};
};

TEST_F(ReadWrd, TheSongsOwnScriptThenTheFallbackAndTheForcedOne) {
  dir_.write("song.wrd", "@STARTUP(1)\n");
  dir_.write("SONG2.WRD", "@STARTUP(2)\n");
  dir_.write("other.wrd", "@STARTUP(3)\n");
  // The startup argument tells the scripts apart: "34:1@0" is code 34 with value 1 at tick 0, so
  // it can only come from song.wrd.
  EXPECT_EQ(read(dir_.file("song.mid")), std::make_pair(1, std::vector<std::string>{"34:1@0"}));
  EXPECT_EQ(read(dir_.file("SONG2.MID")).second, std::vector<std::string>{"34:2@0"});
  EXPECT_EQ(read(dir_.file("none.mid")).first, 0);

  // Set only now because the read of none.mid above found nothing, and such a read clears the
  // fallback, as the next test shows.
  wrd::wrd_reader_settings().fallback_script = dir_.file("other.wrd");
  EXPECT_EQ(read(dir_.file("song.mid")).second, std::vector<std::string>{"34:1@0"});
  EXPECT_EQ(read(dir_.file("none.mid")).second, std::vector<std::string>{"34:3@0"});
  // song.wrd still exists, yet value 3 is expected: the forced script goes before the song's own.
  wrd::wrd_reader_settings().forced_script = dir_.file("other.wrd");
  EXPECT_EQ(read(dir_.file("song.mid")).second, std::vector<std::string>{"34:3@0"});
}

TEST_F(ReadWrd, ASongWithoutAScriptMakesTheReaderForgetTheFallbackAndTheForcedOne) {
  // later.wrd does not exist yet, so the first read finds nothing. The second read finds nothing
  // either, although the file is there by then, because the first one has cleared the setting.
  wrd::wrd_reader_settings().fallback_script = dir_.file("later.wrd");
  EXPECT_EQ(read(dir_.file("song.mid")).first, 0);
  dir_.write("later.wrd", "@STARTUP(1)\n");
  EXPECT_EQ(read(dir_.file("song.mid")).first, 0);
  EXPECT_TRUE(wrd::wrd_reader_settings().fallback_script.empty());
}

TEST_F(ReadWrd, ARelativeSongNameIsLookedForInTheUserDirectories) {
  dir_.write("scripts/wrd-relative-song.wrd", "@STARTUP(5)\n");
  // The directory is given without a final slash, and the script in it is still expected to be
  // found.
  wrd::parse_wrd_options("p=" + dir_.file("scripts"), wrd::wrd_reader_settings());
  EXPECT_EQ(read("wrd-relative-song.mid").second, std::vector<std::string>{"34:5@0"});
}

TEST_F(ReadWrd, ASongInAnArchiveFindsItsScriptAndTheFallbackAmongTheMembers) {
  const std::string archive = dir_.write(
      "songs.tar", tar_archive({{"tune.mid", "MThd"}, {"tune.wrd", "@STARTUP(6)\n"}, {"extra.wrd", "@STARTUP(7)\n"}}));
  EXPECT_EQ(read(archive + "#tune.mid").second, std::vector<std::string>{"34:6@0"});
  wrd::wrd_reader_settings().fallback_script = "extra.wrd";
  // The archive has no other.mid and no script of that name, so the bare fallback name is looked
  // up among the members.
  EXPECT_EQ(read(archive + "#other.mid").second, std::vector<std::string>{"34:7@0"});
}

TEST(ApplyWrd, CollectsValuesUpToTheCommand) {
  RecordingTracer tracer;
  ScopedTracer scope(tracer);
  wrd::apply_wrd(wrd::kWrdArgument, 10);  // tracer closed: nothing
  // The value 10 sent before this call must not be kept: the first recorded command has 1, 2, 3
  // and nothing ahead of them.
  tracer.open(nullptr);
  wrd::apply_wrd(wrd::kWrdArgument, 1);
  wrd::apply_wrd(wrd::kWrdArgument, 2);
  wrd::apply_wrd(wrd::kWrdLocate, 3);
  wrd::apply_wrd(wrd::kWrdArgument, 9);
  wrd::apply_wrd(-1, 0);  // forgets the 9
  wrd::apply_wrd(wrd::kWrdColor, 4);
  // Values 0 to 255 fill the list; 256 to 299 and the 0 of the command itself no longer fit, so
  // the last value recorded is 255.
  for (int i = 0; i < 300; ++i) wrd::apply_wrd(wrd::kWrdArgument, i);
  wrd::apply_wrd(wrd::kWrdBytes, 0);
  ASSERT_EQ(tracer.calls.size(), 3u);
  EXPECT_EQ(tracer.calls[0].code, wrd::kWrdLocate);
  EXPECT_EQ(tracer.calls[0].values, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(tracer.calls[1].values, std::vector<int32_t>{4});
  // At most 256 values; the rest, the command's own included, are dropped.
  EXPECT_EQ(tracer.calls[2].code, wrd::kWrdBytes);
  ASSERT_EQ(tracer.calls[2].values.size(), 256u);
  EXPECT_EQ(tracer.calls[2].values.back(), 255);
  tracer.close();
}

TEST(ReadSongWithScript, PreparesPicturesAndFilesAtLoadTimeAndKeepsTheCommands) {
  ScopedCapture capture;
  ScopedRate rate(44100);
  TempDir dir("wrd-song");
  SmfBuilder song(0, 480);
  song.track().tempo(0, 500000).note_on(0, 0, 60, 100).note_off(3840, 0, 60);
  ASSERT_TRUE(song.write(dir.file("song.mid")));
  // A byte list of more values than any command has comes before the picture.
  std::string bytes = "1";
  // Together with the leading "1" this makes 100 values.
  for (int i = 1; i < 100; ++i) bytes += ",1";
  dir.write("song.wrd", "@STARTUP(0);\n@MIDI(" + bytes + ");\n@MAG(pic.mag,1,2,3,4);\n@PLOAD(file.dat);\n"
                        "@WAIT(3);\n@COLOR(5);\n");
  wrd::reset_wrd_reader();
  RecordingTracer tracer;
  // The tracer has to be open and current before the song is read, since the prepare commands
  // reach it during loading.
  tracer.open(nullptr);
  ScopedTracer scope(tracer);
  // read_song gets to the script through this hook, so it must be set before the song is read.
  midi::set_wrd_script_reader(wrd::read_wrd);

  io::UrlPtr url = io::open_url(dir.file("song.mid").c_str());
  ASSERT_TRUE(url);
  int32_t count = 0;
  int32_t total = 0;
  midi::MidiEvent* events = midi::read_song(*url, dir.file("song.mid").c_str(), count, total);
  ASSERT_NE(events, nullptr);
  EXPECT_TRUE(midi::read_state().wrd_active);
  // The picture and the file are named to the tracer while the song is prepared.
  ASSERT_EQ(tracer.calls.size(), 2u);
  EXPECT_EQ(tracer.calls[0].code, wrd::kWrdPrepareMag);
  ASSERT_EQ(tracer.calls[0].values.size(), 5u);
  // The first value is the number of a text entry, not a number from the script; the + 1 skips the
  // code byte in front of the text.
  EXPECT_STREQ(midi::text_lookup(tracer.calls[0].values[0]) + 1, "pic.mag");
  EXPECT_EQ(std::vector<int32_t>(tracer.calls[0].values.begin() + 1, tracer.calls[0].values.end()),
            (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(tracer.calls[1].code, wrd::kWrdPreparePload);
  // The colour command plays at the third measure's start: 3840 ticks at 45.9375
  // samples a tick (the leading silence before the first note is gone).
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    // In a WRD event the channel field holds the command code and the 16-bit value its argument.
    if (events[i].type == midi::ME_WRD && events[i].channel == wrd::kWrdColor) {
      found = true;
      // Multiplying first keeps the result exact: 3840 * 735 / 16 is 176400 samples, or 4 seconds
      // at 44100. Dividing 735 by 16 first would give 45 and so 172800.
      EXPECT_EQ(events[i].time, 3840 * 735 / 16);
      EXPECT_EQ(midi::event_value16(events[i]), 5);
    }
  }
  EXPECT_TRUE(found);
  // The event array belongs to the caller once read_song returns, so it is released here.
  common::guarded_free(events);
  io::close_url(url);
  tracer.close();
}

}  // namespace
}  // namespace melvanor::testing
