// Opening files by name along the search path, gzip-compressed files, and the
// opened-file wrappers with their warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/IoTestSupport.h"
#include "io/OpenFile.h"
#include "support/CapturingInterface.h"

namespace melvanor::io {
namespace {

using testing::read_all;
using testing::read_all_bytes;
using testing::TempDir;

// Runs each test in a scratch directory holding x/ and y/, with the search path
// emptied to "." afterwards.
class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // Relative names and the "." of the search path are resolved against the working directory, so
    // it has to be the scratch directory before the tests create or open anything.
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directories("x");
    std::filesystem::create_directories("y");
    clear_search_path();
  }
  void TearDown() override {
    clear_search_path();
    // The working directory is put back here because dir_ is destroyed only after TearDown, and
    // the process should not be standing in it then.
    std::filesystem::current_path(previous_);
  }
  // The names search_and_open tried, from its "Trying to open" messages.
  std::vector<std::string> tried() {
    std::vector<std::string> names;
    for (const auto& m : capture_->messages) {
      // The prefix "Trying to open " is 15 characters long, so substr(15) leaves just the name.
      // Messages of other sorts are passed over and the order of the attempts is kept.
      if (m.text.rfind("Trying to open ", 0) == 0) names.push_back(m.text.substr(15));
    }
    return names;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> texts;
    for (const auto& m : capture_->messages) {
      if (m.kind == common::MessageKind::Error) texts.push_back(m.text);
    }
    return texts;
  }

  TempDir dir_{"io"};
  std::filesystem::path previous_;
  testing::ScopedCapture capture_;
};

// The name itself is tried first, then the directories from the last added to the first, with "."
// at the end. That is why x/ comes before y although y was added first. A '/' is inserted only
// where the directory lacks one and the name does not start with '#': "y" and "#member" give
// "y#member". Absolute names and names with a "file:" or "mime:" prefix are tried once, without
// the search path.
TEST_F(OpenFileTest, TriesTheNameThenEachSearchDirectory) {
  add_search_dir("y");
  add_search_dir("x/");
  std::string absolute = dir_.file("song.mid");
  struct Row {
    std::string name;
    std::vector<std::string> tried;
  };
  const std::vector<Row> rows = {
      {"song.mid", {"song.mid", "x/song.mid", "y/song.mid", "./song.mid"}},
      {"#member", {"#member", "x/#member", "y#member", ".#member"}},
      {absolute, {absolute}},
      {"file:song.mid", {"file:song.mid"}},
      {"mime:song.mid", {"mime:song.mid"}},
  };
  for (const Row& row : rows) {
    // The capture collects over the whole test, so it is emptied to let each row see its own
    // attempts only.
    capture_->clear();
    EXPECT_EQ(search_and_open(row.name.c_str(), 1, 2), nullptr);
    EXPECT_EQ(tried(), row.tried) << row.name;
    EXPECT_EQ(errors(), std::vector<std::string>{row.name + ": No such file or directory"});
    // A failed search leaves an empty string here, not the last name it tried.
    EXPECT_STREQ(current_file_name, "");
  }
}

TEST_F(OpenFileTest, FindsTheFirstMatchAlongThePath) {
  add_search_dir("y");
  add_search_dir("x");
  dir_.write("y/a.cfg", "from y");
  dir_.write("a.cfg", "from .");
  // Both a.cfg and y/a.cfg exist at this point. The plain name wins because it is tried before any
  // directory.
  OpenFilePtr file = search_and_open("a.cfg", 1, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(current_file_name, "a.cfg");
  EXPECT_EQ(read_all(*file->stream), "from .");

  file = search_and_open("./y/../y/a.cfg", 1, 1);  // a relative name with '/'
  ASSERT_NE(file, nullptr);
  // With the plain file gone, the same name now has to be found through the path: x/ has no such
  // file, so y/a.cfg is the match.
  std::filesystem::remove("a.cfg");
  file = search_and_open("a.cfg", 1, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(current_file_name, "y/a.cfg");
  EXPECT_EQ(read_all(*file->stream), "from y");
  // Nothing clears the capture between the three searches, so the list holds one attempt for each
  // of the first two and three for the last.
  EXPECT_EQ(tried(), (std::vector<std::string>{"a.cfg", "./y/../y/a.cfg", "a.cfg", "x/a.cfg", "y/a.cfg"}));
}

TEST_F(OpenFileTest, ArchiveDirectoriesJoinWithoutASeparator) {
  // A directory ending in '#' is joined like one ending in '/': "pack#" and "m.mid" give
  // "pack#m.mid". The fixture is an ordinary file with that name.
  add_search_dir("pack#");
  dir_.write("pack#m.mid", "member");
  OpenFilePtr file = search_and_open("m.mid", 1, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(current_file_name, "pack#m.mid");
}

TEST_F(OpenFileTest, NoiseLevels) {
  struct Row {
    const char* name;
    int32_t noise;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {"", 1, {"Attempted to open nameless file."}},
      {"", 0, {}},
      {"missing", 0, {}},
      {"missing", 1, {}},               // not found is reported only at noise 2
      {"x", 1, {"x: Is a directory"}},  // other failures stop the search
      {"x", 0, {}},
  };
  for (const Row& row : rows) {
    capture_->clear();
    EXPECT_EQ(search_and_open(row.name, 1, row.noise), nullptr);
    EXPECT_EQ(errors(), row.errors) << row.name << " " << row.noise;
    // Noise 0 silences everything, including the "Trying to open" messages that tried() relies on.
    if (row.noise == 0) {
      EXPECT_TRUE(capture_->messages.empty());
    }
  }
}

// Makes 4000 short lines, about 45 KB in all and without a zero byte, so the same text can be
// compared after block reads and after line reads.
std::string cfg_text() {
  std::string s;
  for (int i = 0; i < 2000; ++i)
    s += "bank " + std::to_string(i % 128) + "\n" + std::to_string(i) + " patch.pat\n";
  return s;
}

std::string gzip_file(const TempDir& dir, const std::string& text) {
  std::string plain = dir.write("gz-input", text);
  // With -c the input file stays in place and the result goes to the redirected output; -n keeps
  // the file name and time out of the header.
  std::string command = "gzip -n -c '" + plain + "' > '" + plain + ".gz'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(plain + ".gz", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(OpenFileTest, GzipCompressedFiles) {
  const std::string text = cfg_text();
  const std::string compressed = gzip_file(dir_, text);
  // These two bytes open every gzip file. Checking them first shows that the fixture really is
  // compressed before the rows depend on it.
  ASSERT_EQ(compressed.substr(0, 2), "\x1f\x8b");
  dir_.write("x.cfg.gz", compressed);
  dir_.write("X.GZ", compressed);
  dir_.write("plain.cfg.gz", text);
  struct Row {
    const char* name;
    int32_t decompress;
    int32_t kind;
    std::string bytes;
  };
  const Row rows[] = {
      {"x.cfg.gz", 1, kUrlInflate, text},
      {"x.cfg.gz", 0, kUrlFile, compressed},
      {"X.GZ", 1, kUrlFile, compressed},    // upper case is never decoded
      {"plain.cfg.gz", 1, kUrlFile, text},  // no gzip header: read as it is
  };
  for (const Row& row : rows) {
    // Appending a char array stops at the first zero byte, so contents that hold one cannot be
    // compared line by line and are read as a block only.
    bool text_only = row.bytes.find('\0') == std::string::npos;
    for (bool by_line : {false, true}) {
      if (by_line && !text_only) continue;
      OpenFilePtr file = search_and_open(row.name, row.decompress, 1);
      ASSERT_NE(file, nullptr) << row.name;
      // The kind tells whether a decoder was put in: kUrlInflate when the data is decompressed,
      // kUrlFile when the bytes come straight from the file.
      EXPECT_EQ(file->stream->kind, row.kind) << row.name;
      std::string got;
      if (by_line) {
        char line[256];
        while (file_read_line(line, sizeof line, *file) != nullptr) got += line;
      } else {
        got = read_all(*file->stream, 8192);
      }
      EXPECT_EQ(got.size(), row.bytes.size()) << row.name;
      EXPECT_TRUE(got == row.bytes) << row.name;
    }
  }
}

TEST_F(OpenFileTest, GzipOverAPipeIsCachedToReadTheHeader) {
  const std::string text = cfg_text();
  const std::string compressed = gzip_file(dir_, text);
  // If the stream is closed before the writer has finished, its write then fails with an error
  // instead of ending the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  // Both contents must come out as the same text: the first is decompressed, the second has no
  // gzip header and must lose none of the bytes read while looking for one.
  for (const std::string& content : {compressed, text}) {
    unlink("pipe.gz");
    ASSERT_EQ(mkfifo("pipe.gz", 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs
    // its own thread.
    std::thread writer([&] { std::ofstream("pipe.gz", std::ios::binary) << content; });
    OpenFilePtr file = search_and_open("pipe.gz", 1, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(read_all_bytes(*file->stream) == text);
    // Closing comes before the join: a writer still blocked on a full pipe is released by it,
    // whereas joining first could wait forever.
    file_close(file);
    writer.join();
  }
}

// A stream that can neither seek nor tell, for the wrappers' warnings.
class BlindUrl final : public URL {
 public:
  BlindUrl() : URL(kUrlMemory) {}
  int64_t read(void*, int64_t) override { return 0; }
  // Seek and tell are announced as available and then fail, so the wrappers meet the failure in
  // the call itself.
  bool has_seek() const override { return true; }
  int64_t seek(int64_t, int) override { return -1; }
  bool has_tell() const override { return true; }
  int64_t tell() override { return -1; }
};

TEST_F(OpenFileTest, WrappersWarnWhenSeekOrTellFails) {
  OpenFile file;
  file.stream = std::make_unique<BlindUrl>();
  file.stream->bytes_read = 42;
  // When tell fails, the result is the stream's own byte count, here the 42 set above.
  EXPECT_EQ(file_tell(file), 42);
  EXPECT_EQ(file_seek(file, 0, SEEK_SET), -1);
  ASSERT_EQ(capture_->messages.size(), 2u);
  EXPECT_EQ(capture_->messages[0].kind, common::MessageKind::Warning);
  EXPECT_EQ(capture_->messages[0].text, "Warning: Can't get current file position");
  EXPECT_EQ(capture_->messages[1].text, "Warning: Can't seek file position");
}

TEST_F(OpenFileTest, TextAndItemReads) {
  const char text[] = "0123456789";
  OpenFilePtr file = open_text(text, 10, 1);
  ASSERT_NE(file, nullptr);
  char buffer[12];
  EXPECT_EQ(file_read(buffer, 4, 3, *file), 2);  // ten bytes hold two whole items
  // The result is the position before the seek. It is 10, not 8, so the two bytes of the
  // incomplete third item were consumed as well.
  EXPECT_EQ(file_seek(*file, 1, SEEK_SET), 10);
  EXPECT_EQ(file_skip(*file, 2), 2);  // the new count after a seek, which reset it
  EXPECT_EQ(file_tell(*file), 3);
  // From position 3 only seven of the twelve bytes asked for are left; a short read brings no
  // warning.
  EXPECT_EQ(file_read(buffer, 1, 12, *file), 7);
  EXPECT_TRUE(capture_->messages.empty());
  // Closing must keep errno, so that a caller can clean up first and still report the earlier
  // error.
  errno = ENOSPC;
  file_close(file);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace melvanor::io
