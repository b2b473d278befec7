// The converter path against the stand-in library built in tests/rcpcv (it turns any
// Recomposer song into one fixed Standard MIDI File whose program is 10 + mode).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SongTestSupport.h"
#include "common/Memory.h"
#include "common/Settings.h"
#include "fixtures/RecomposerWriter.h"
#include "midi/RecomposerConverter.h"
#include "midi/SongFile.h"
#include "midi/SongInfo.h"
#include "support/TempDir.h"

namespace melvanor::midi {
namespace {

using testing::RcpGeneration;
using testing::RecomposerWriter;
using testing::ScopedCapture;

// Reads from the stream's current position, not from its start, so comparing the result with the
// whole song also shows that the stream stands at byte 0. A read error ends the loop just as the
// end of the data does, since both give n <= 0.
std::vector<uint8_t> read_all(io::URL& url) {
  std::vector<uint8_t> out;
  uint8_t chunk[4096];
  int64_t n;
  while ((n = io::read_url(url, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
  return out;
}

class RecomposerConverterTest : public ::testing::Test {
 protected:
  // A stream over the bytes, which outlive it.
  static io::UrlPtr stream_over(const std::vector<uint8_t>& bytes) {
    return io::open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
  }
  static std::vector<uint8_t> song(RcpGeneration g, const std::string& title = "Tune") {
    RecomposerWriter w(g);
    w.title(title).track(0).note(60, 48, 24, 100);
    return w.bytes();
  }
  ScopedCapture capture_;
};

TEST_F(RecomposerConverterTest, WithoutTheLibraryNothingHappens) {
  const std::vector<uint8_t> bytes = song(RcpGeneration::Older);
  io::UrlPtr stream = stream_over(bytes);
  // A return value of 0 does not tell an untouched stream from a replaced one, so the object's
  // address is kept and compared afterwards.
  const io::URL* before = stream.get();
  EXPECT_EQ(try_converter(stream, "a.rcp"), 0);  // no librcpcv.so on the system's paths
  EXPECT_EQ(try_converter(stream, "a.rcp", "/nonexistent/librcpcv.so"), 0);
  EXPECT_EQ(stream.get(), before);
  EXPECT_EQ(read_all(*stream), bytes);

  // open_song with the option on gives the song itself.
  testing::TempDir dir("rcpcv");
  const std::string path = dir.write("song.rcp", std::string(bytes.begin(), bytes.end()));
  // The settings are shared between tests. The option goes off again before the ASSERT below,
  // which would leave the test body and carry it into later tests.
  common::settings().use_converter_library = true;
  io::OpenFilePtr file = open_song(path.c_str(), 1, 0);
  common::settings().use_converter_library = false;
  ASSERT_TRUE(file);
  EXPECT_EQ(read_all(*file->stream), bytes);
  io::file_close(file);
}

TEST_F(RecomposerConverterTest, OnlyRecomposerNamesAndContentsAreConverted) {
  // The first three cases have Recomposer bytes under a name that does not qualify, the last a
  // qualifying name over a Standard MIDI File. Name and contents must both fit before anything is
  // converted.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"song.mid", song(RcpGeneration::Older)},
      {"song.mcp", song(RcpGeneration::Older)},
      {"song", song(RcpGeneration::Older)},
      {"song.rcp", testing::SmfBuilder(0, 480).bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::UrlPtr stream = stream_over(c.bytes);
    capture_->clear();
    EXPECT_EQ(try_converter(stream, c.name, MELVANOR_FAKE_RCPCV), 0);
    EXPECT_EQ(read_all(*stream), c.bytes);  // from its start
    EXPECT_FALSE(capture_->saw("Convert"));
  }
}

TEST_F(RecomposerConverterTest, ConvertedSongsAreReadAsTheLibrarysStandardMidiFile) {
  struct Case {
    const char* extension;
    RcpGeneration generation;
    int32_t file_type;
    // The older generation is converted with mode 2 and the newer with mode 3, hence programs 12
    // and 13.
    uint8_t program;  // 10 + mode
  } cases[] = {
      {".rcp", RcpGeneration::Older, kFileTypeRcp, 12},
      {".R36", RcpGeneration::Older, kFileTypeR36, 12},
      {".g18", RcpGeneration::Newer, kFileTypeG18, 13},
      {".G36", RcpGeneration::Newer, kFileTypeG36, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string name = testing::fresh_song_name("converted") + c.extension;
    const std::vector<uint8_t> bytes = song(c.generation);
    io::UrlPtr stream = stream_over(bytes);
    capture_->clear();
    ASSERT_EQ(try_converter(stream, name.c_str(), MELVANOR_FAKE_RCPCV), 0);
    EXPECT_TRUE(capture_->saw("Convert Completed."));
    const std::vector<uint8_t> smf = read_all(*stream);
    // 14 bytes of header chunk, 8 of track chunk head and 16 of track data make 38. The track data
    // starts at byte 22 with a one-byte delta time and the status byte, so the program number is
    // byte 24.
    ASSERT_EQ(smf.size(), 38u);
    EXPECT_EQ(std::string(smf.begin(), smf.begin() + 4), "MThd");
    EXPECT_EQ(smf[24], c.program);
    EXPECT_EQ(find_song_info(name.c_str())->fileType, c.file_type);
  }
}

TEST_F(RecomposerConverterTest, AFailedConversionLeavesTheSongInMemory) {
  struct Case {
    const char* what;
    const char* library;
    const char* title;
  } cases[] = {
      {"no handle", MELVANOR_FAKE_RCPCV, "fail:handle"},
      {"a length of 0", MELVANOR_FAKE_RCPCV, "fail:length"},
      {"a length beyond the allocation limit", MELVANOR_FAKE_RCPCV, "fail:huge"},
      {"no bytes", MELVANOR_FAKE_RCPCV, "fail:bytes"},
      {"a missing export", MELVANOR_FAKE_RCPCV_PARTIAL, "Tune"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = song(RcpGeneration::Newer, c.title);
    io::UrlPtr stream = stream_over(bytes);
    capture_->clear();
    // A failed conversion still returns 0: the caller goes on with the original song, readable
    // from its first byte, and the message alone tells of the failure.
    ASSERT_EQ(try_converter(stream, "failing.g36", c.library), 0);
    EXPECT_TRUE(capture_->saw("Convert Failed."));
    EXPECT_EQ(stream->kind, io::kUrlMemory);
    EXPECT_EQ(read_all(*stream), bytes);
  }
}

TEST_F(RecomposerConverterTest, ASongTooLargeToCopyIsGivenUp) {
  std::vector<uint8_t> bytes = song(RcpGeneration::Older);
  // The song's own bytes stay in front, so it still looks like Recomposer; the zeros take it one
  // byte past the limit. The result is -1 and not 0 because there is no copy in memory to go on
  // with.
  bytes.resize(common::kGuardedAllocLimit + 1, 0);
  io::UrlPtr stream = stream_over(bytes);
  EXPECT_EQ(try_converter(stream, "large.rcp", MELVANOR_FAKE_RCPCV), -1);
  EXPECT_TRUE(capture_->saw("Convert Failed and Memory Allocate Error."));
}

}  // namespace
}  // namespace melvanor::midi
