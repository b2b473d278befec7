/*
 * Builds small Standard MIDI Files on disk and runs the title scan, the save-as copy and the song
 * opener over them. A test usually writes a song under a fresh name, calls the function in
 * question, and then looks at the stored record, the copied bytes or the captured messages.
 * Records are found by song name and outlive the file itself, which is how a later open can be
 * served from a compressed copy. The last two tests follow that copy, first placed in the record
 * by hand and then left there by a scan.
 */
#include "midi/SongFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SongTestSupport.h"
#include "common/Memory.h"
#include "fixtures/ArchiveWriter.h"
#include "fixtures/Deflate.h"
#include "io/Archive.h"

namespace melvanor::midi {
namespace {

using testing::ScopedCapture;
using testing::SmfBuilder;

// Gives a test its own directory, so fixed names such as copy.mid cannot meet those of another
// test or run.
class SongFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it has to be writable storage and not a
    // pointer to a literal.
    char pattern[] = "/tmp/melvanor-songfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Removal is recursive because tests leave archives and copies beside the songs.
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string write(const SmfBuilder& song, const char* stem = "song") {
    std::string path = dir_ + "/" + testing::fresh_song_name(stem);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function returning a string.
    EXPECT_TRUE(song.write(path));
    return path;
  }
  // A file that cannot be opened gives an empty vector, so two missing files would compare equal.
  static std::vector<char> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
  ScopedCapture capture_;
};

TEST_F(SongFileTest, TitleComesFromTheFirstTrackNameAndIsRemembered) {
  SmfBuilder song(1, 480);
  // Outer blanks are dropped and an inner run of spaces and tabs becomes one space.
  song.track().text(0, 3, "  Big \t Tune ").note_on(0, 0, 60, 100);
  song.track().note_on(0, 1, 60, 100);
  std::string path = write(song);
  const char* title = scan_song_title(path.c_str());
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "Big Tune");
  // Scanned again, the stored title is returned without opening the file.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_STREQ(scan_song_title(path.c_str()), "Big Tune");
  const SongInfo* info = find_song_info(path.c_str());
  EXPECT_EQ(info->format, 1);
  EXPECT_EQ(info->trackCount, 2);
  // The track chunk follows the 4-byte tag, the 4-byte length and 6 bytes of header data: 4 + 4 +
  // 6 = 14.
  EXPECT_EQ(info->firstTrackOffset, 14);
}

TEST_F(SongFileTest, WhichSongsShowATitle) {
  struct Case {
    const char* what;
    SmfBuilder song;
    const char* title;  // none: no display title
  };
  std::vector<Case> cases;
  {
    SmfBuilder s(2, 480);
    s.track().text(0, 3, "Pattern");
    cases.push_back({"format 2", s, nullptr});
  }
  {
    SmfBuilder s(0, 480);
    // A blank track name does not fall back to the text event behind it, although the next case
    // shows that a text event alone can supply the title.
    s.track().text(0, 3, "   ").text(0, 1, "a first text");
    cases.push_back({"blank title", s, nullptr});
  }
  {
    SmfBuilder s(0, 480);
    s.track().text(0, 1, " just  text ").note_on(0, 0, 60, 1);
    cases.push_back({"first text", s, "just text"});
  }
  {
    SmfBuilder s(1, 480);
    s.track().tempo(0, 500000);
    s.track().text(0, 1, "@KMIDI KARAOKE FILE");
    // The @T texts are joined with a space. The one that comes after the \end text stays out,
    // giving "song singer".
    s.track().text(0, 1, "@Tsong").text(0, 1, "@Tsinger").text(0, 1, "\\end").text(0, 1, "@Tlate");
    cases.push_back({"karaoke title", s, "song singer"});
  }
  {
    SmfBuilder s(1, 480);
    s.track().text(0, 3, "Track zero").note_on(0, 0, 60, 1);
    s.track().text(0, 3, "one");
    s.track().text(0, 3, "two");
    cases.push_back({"three tracks", s, "Track zero"});
  }
  {
    SmfBuilder s(0, 480);
    s.track().text(0, 3, "x");
    s.header_length(0xFFFFFFF0, false);  // the header would go on past the file
    cases.push_back({"huge header length", s, nullptr});
  }
  {
    SmfBuilder s(0, 480);
    s.track().text(0, 3, "Song");
    // The 128 bytes stand in front of the song's own header, and the title must still be found.
    s.prefix(std::vector<uint8_t>(128, 0));
    cases.push_back({"file-system header", s, "Song"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is a temporary that is gone after this statement, so the returned title must not
    // point into it.
    const char* title = scan_song_title(write(c.song).c_str());
    if (c.title == nullptr) {
      EXPECT_EQ(title, nullptr);
    } else {
      ASSERT_NE(title, nullptr);
      EXPECT_STREQ(title, c.title);
    }
  }
}

TEST_F(SongFileTest, ScanFindsTheManufacturerByte) {
  SmfBuilder song(0, 480);
  // The universal id 0x7E comes first, yet the maker's id 0x43 has to end up in the record.
  song.track().sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
  song.text(0, 3, "XG song");
  std::string path = write(song);
  EXPECT_STREQ(scan_song_title(path.c_str()), "XG song");
  EXPECT_EQ(find_song_info(path.c_str())->moduleId, 0x43);
}

TEST_F(SongFileTest, ScanOfMissingOrForeignFilesGivesNone) {
  EXPECT_EQ(scan_song_title((dir_ + "/missing.mid").c_str()), nullptr);
  std::string path = dir_ + "/foreign.bin";
  // The unnamed stream is destroyed at the end of the statement, which flushes the file before the
  // scan opens it.
  std::ofstream(path) << "RIFF....WAVE";
  EXPECT_EQ(scan_song_title(path.c_str()), nullptr);
}

TEST_F(SongFileTest, SaveAsWritesAByteIdenticalCopy) {
  SmfBuilder song(1, 480);
  song.track().text(0, 3, "copy me").note_on(0, 0, 60, 100).note_off(480, 0, 60);
  std::string path = write(song);
  std::string copy = dir_ + "/copy.mid";
  EXPECT_EQ(save_song_as(path.c_str(), copy.c_str()), 0);
  EXPECT_EQ(contents(copy), contents(path));
  EXPECT_TRUE(capture_->saw("Save as " + copy + "...Done"));
}

TEST_F(SongFileTest, SaveAsRefusesTheSongItselfAndReportsFailures) {
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100);
  std::string path = write(song);
  const std::vector<char> original = contents(path);

  // Opening the target for writing would empty the source before it was read, so the same path
  // must be refused beforehand. The content check below would show it.
  EXPECT_EQ(save_song_as(path.c_str(), path.c_str()), -1);
  EXPECT_TRUE(capture_->saw(path + ": Can't save file"));
  EXPECT_EQ(contents(path), original);  // not truncated

  std::string nowhere = dir_ + "/no/such/dir/out.mid";
  EXPECT_EQ(save_song_as(path.c_str(), nowhere.c_str()), -1);
  EXPECT_TRUE(capture_->saw(nowhere + ": No such file or directory"));
  EXPECT_FALSE(capture_->saw(nowhere + "...Done"));

  // With an unreadable source, no empty target may be left behind.
  EXPECT_EQ(save_song_as((dir_ + "/missing.mid").c_str(), (dir_ + "/out.mid").c_str()), -1);
  EXPECT_EQ(access((dir_ + "/out.mid").c_str(), F_OK), -1);
}

TEST_F(SongFileTest, SaveAsReportsAFullDisk) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  SmfBuilder song(0, 480);
  song.track().note_on(0, 0, 60, 100);
  // /dev/full can be opened, but writes to it fail for lack of space. The error therefore comes
  // from writing or closing, unlike the missing directory above, where opening already fails.
  EXPECT_EQ(save_song_as(write(song).c_str(), "/dev/full"), -1);
  EXPECT_TRUE(capture_->saw("/dev/full: No space left on device"));
}

TEST_F(SongFileTest, OpenSongReadsTheCompressedCopy) {
  SmfBuilder song(0, 480);
  song.track().text(0, 3, "kept").note_on(0, 0, 60, 100);
  const std::vector<uint8_t> bytes = song.bytes();
  // Raw Deflate, as the title scan keeps it.
  const std::string packed = testing::deflate_raw({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  ASSERT_FALSE(packed.empty()) << "zlib could not compress the fixture";

  std::string name = dir_ + "/archive.lzh#kept.mid";  // exists only as the copy
  SongInfo* info = find_or_create_song_info(name.c_str());
  // The buffer passes to the record and the test does not free it. Pointer, length and flag belong
  // together: the flag is what announces the copy.
  info->cachedData = static_cast<unsigned char*>(common::guarded_alloc(packed.size()));
  std::copy(packed.begin(), packed.end(), info->cachedData);
  info->cachedLength = static_cast<int32_t>(packed.size());
  info->hasCachedData = 1;

  io::OpenFilePtr file = open_song(name.c_str(), 1, 0);
  ASSERT_TRUE(file);
  // The 16 spare bytes let a read that runs past the song show up as a count larger than the
  // song's size.
  std::vector<uint8_t> read(bytes.size() + 16);
  EXPECT_EQ(io::file_read(read.data(), 1, static_cast<int64_t>(read.size()), *file), static_cast<int64_t>(bytes.size()));
  read.resize(bytes.size());
  EXPECT_EQ(read, bytes);
  io::file_close(file);
}

// Title scans keep a compressed copy of songs from LHA, directory and mail archives
// (decoded afresh each time otherwise); later opens read the copy.
TEST_F(SongFileTest, TitleScanKeepsCopiesOfLhaDirectoryAndMailMembers) {
  SmfBuilder song(1, 480);
  song.track().text(0, 3, "Kept title").note_on(0, 0, 60, 100);
  const std::vector<uint8_t> bytes = song.bytes();
  const std::string raw(bytes.begin(), bytes.end());
  // The members are stored without compression, so the bytes in the archives equal the song's.
  // These unnamed streams also close at the end of their statements, before the scans start.
  std::ofstream(dir_ + "/s.lzh", std::ios::binary) << testing::lha_archive({{"kept.mid", "-lh0-", raw, raw}});
  std::ofstream(dir_ + "/s.zip", std::ios::binary) << testing::zip_archive({{"kept.mid", 0, 0, raw, raw}});
  std::ofstream(dir_ + "/s.mime", std::ios::binary) << "Content-Disposition: attachment; filename=\"kept.mid\"\n\n" + raw;
  std::ofstream(dir_ + "/kept.mid", std::ios::binary) << raw;
  struct Row {
    std::string name;
    bool copy;
  };
  // The plain kept.mid is used twice: as a member of the directory archive, where a copy is kept,
  // and under its own path, where none is.
  const Row rows[] = {{dir_ + "/s.lzh#kept.mid", true},
                      {"mail:" + dir_ + "/s.mime#kept.mid", true},
                      {"dir:" + dir_ + "#kept.mid", true},
                      {dir_ + "/s.zip#kept.mid", false},
                      {dir_ + "/kept.mid", false}};
  for (const Row& row : rows) {
    ASSERT_STREQ(scan_song_title(row.name.c_str()), "Kept title") << row.name;
    SongInfo* info = find_song_info(row.name.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->hasCachedData, row.copy ? 1 : 0) << row.name;
    io::OpenFilePtr file = open_song(row.name.c_str(), 1, 0);
    ASSERT_TRUE(file) << row.name;
    if (row.copy) {
      // An inflating stream shows that the bytes come from the kept copy. The archive itself holds
      // them uncompressed.
      EXPECT_EQ(file->stream->kind, io::kUrlInflate) << row.name;
    }
    std::vector<uint8_t> read(bytes.size() + 16);
    EXPECT_EQ(io::file_read(read.data(), 1, static_cast<int64_t>(read.size()), *file), static_cast<int64_t>(bytes.size()));
    read.resize(bytes.size());
    EXPECT_EQ(read, bytes) << row.name;
    io::file_close(file);
  }
  // The archive list is not owned by the fixture, so the entries made by these opens are released
  // here.
  io::free_archive_list(io::archive_list());
}

}  // namespace
}  // namespace melvanor::midi
