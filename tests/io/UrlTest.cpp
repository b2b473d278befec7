// The generic stream operations, the error texts, and the memory, buffer, file and
// directory kinds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/MemoryBuffer.h"
#include "io/IoTestSupport.h"
#include "io/Url.h"

namespace melvanor::io {
namespace {

using testing::read_all;
using testing::TempDir;

constexpr char kTenBytes[] = "0123456789";

// The length 10 leaves out the array's closing zero byte. Each digit equals its own offset, so a
// byte read from the stream also shows the position it came from.
UrlPtr ten_byte_stream() { return open_memory_url(kTenBytes, 10, false); }

// Program codes have fixed texts, and ENOENT gets the system's own text. URLERR_MAXNO and 20000
// both end in "Internal error", while kUrlOperationNotPermitted shares its text with
// URLERR_OPERATION.
TEST(UrlErrorText, ProgramCodesAndSystemErrors) {
  struct Row {
    int32_t code;
    std::string text;
  };
  const Row rows[] = {
      {URLERR_NONE, ""},
      {URLERR_NOURL, "Unknown URL"},
      {URLERR_OPERATION, "Operation not permitted"},
      {URLERR_CANTOPEN, "Can't open a URL"},
      {URLERR_IURLF, "Invalid URL form"},
      {URLERR_URLTOOLONG, "URL too long"},
      {URLERR_NOMAILADDR, "No mail address"},
      {URLERR_MAXNO, "Internal error"},
      {20000, "Internal error"},
      {kUrlOperationNotPermitted, "Operation not permitted"},  // whatever Linux's errno 37 is
      {ENOENT, std::strerror(ENOENT)},
  };
  for (const Row& row : rows) EXPECT_EQ(url_error_text(row.code), row.text) << row.code;
}

// The form of the name selects the kind of stream. The same directory path fails with EISDIR when
// given plainly, but opens as a directory listing with a "dir:" prefix or a trailing '/'. The
// "file:" prefix is accepted in either case, and with nothing behind it the open fails with
// ENOENT.
TEST(OpenUrl, NameForms) {
  TempDir dir("io");
  std::string path = dir.write("a.txt", "abc");
  struct Row {
    std::string name;
    int32_t kind;  // 0: fails
    int32_t error;
  };
  const Row rows[] = {
      {"http://host/path", 0, URLERR_NOURL},
      {"ftp://x", 0, URLERR_NOURL},
      {path, kUrlFile, URLERR_NONE},
      {"file:" + path, kUrlFile, URLERR_NONE},
      {"FILE:" + path, kUrlFile, URLERR_NONE},
      {"file:", 0, ENOENT},
      {dir.file("missing"), 0, ENOENT},
      {dir.path().string(), 0, EISDIR},  // a directory is no file
      {"dir:" + dir.path().string(), kUrlDirectory, URLERR_NONE},
      {dir.path().string() + "/", kUrlDirectory, URLERR_NONE},
  };
  for (const Row& row : rows) {
    UrlPtr url = open_url(row.name.c_str());
    if (row.kind == 0) {
      EXPECT_EQ(url, nullptr) << row.name;
      EXPECT_EQ(url_error, row.error) << row.name;
      // An unknown scheme is a program code in url_error, yet errno is set too, so a caller
      // looking only at errno still sees a failure.
      if (row.error == URLERR_NOURL) {
        EXPECT_EQ(errno, ENOENT);
      }
    } else {
      ASSERT_NE(url, nullptr) << row.name;
      EXPECT_EQ(url->kind, row.kind) << row.name;
    }
  }
}

// A target outside the block is moved to its nearest end instead of failing: from 3, an offset of
// -5 would give -2 and becomes 0, and 20 becomes 10. The extreme offsets check that adding them to
// the position does not wrap.
TEST(MemoryUrl, SeekClampsToTheBlock) {
  struct Row {
    int64_t start, offset;
    int whence;
    int64_t position;  // after the seek
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Row rows[] = {
      {0, 20, SEEK_SET, 10},   {3, -5, SEEK_CUR, 0},   {3, 4, SEEK_CUR, 7}, {0, -3, SEEK_END, 7},
      {0, 5, SEEK_END, 10},    {4, -20, SEEK_SET, 0},  {4, 2, 3, 4},  // whence above 2: unchanged
      {5, kMax, SEEK_CUR, 10}, {5, kMin, SEEK_CUR, 0},                // no overflow
  };
  for (const Row& row : rows) {
    UrlPtr url = ten_byte_stream();
    url->seek(row.start, SEEK_SET);
    // seek_url returns the position before the move, hence row.start and not row.position.
    EXPECT_EQ(seek_url(*url, row.offset, row.whence), row.start);
    EXPECT_EQ(tell_url(*url), row.position) << row.start << " " << row.offset << " " << row.whence;
    // Reading the rest shows that the data really continues where tell says. At position 10 the
    // expected string is empty.
    EXPECT_EQ(read_all(*url), std::string(kTenBytes + row.position));
  }
}

TEST(MemoryUrl, ReadLineKeepsTheLineFeed) {
  const char text[] = "ab\ncdefgh\n";
  UrlPtr url = open_memory_url(text, 10, false);
  // Five bytes hold four characters and the closing zero, so "cdefgh\n" has to come out in two
  // pieces.
  char line[5];
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "ab\n");
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "cdef");  // size - 1 bytes
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "gh\n");
  EXPECT_EQ(read_url_line(*url, line, sizeof line), nullptr);
}

TEST(LimitUrl, EveryGenericReadStopsAtTheLimit) {
  TempDir dir("io");
  std::string path = dir.write("ten", kTenBytes);
  // The same checks run on a file and on a memory stream, since the limit has to hold for both
  // kinds.
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "memory");
    auto open = [&] { return file ? open_url(path.c_str()) : ten_byte_stream(); };
    UrlPtr url = open();
    limit_url(*url, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_url_byte(*url), '0' + i);
    EXPECT_EQ(read_url_byte(*url), -1);  // the fifth byte
    char buffer[16];
    // Once the limit is reached a block read gives 0, although six more bytes lie behind it.
    EXPECT_EQ(read_url(*url, buffer, sizeof buffer), 0);

    url = open();
    limit_url(*url, 4);
    // The limit ends a line just as the end of the data would, without a line feed.
    EXPECT_STREQ(read_url_line(*url, buffer, sizeof buffer), "0123");
    EXPECT_EQ(read_url_line(*url, buffer, sizeof buffer), nullptr);

    url = open();
    limit_url(*url, 4);
    // Skipped bytes count towards the limit too: after three of four, a full read of 16 gets a
    // single byte.
    skip_url(*url, 3);
    EXPECT_EQ(read_url_full(*url, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], '3');

    url = open();
    limit_url(*url, -1);  // no limit
    EXPECT_EQ(read_all(*url), kTenBytes);
  }
}

// The result is the line's length, and 0 means the end; a blank line therefore has to be skipped,
// or it would look like the end. With size 4, "abcdef\n" gives "abc" and "def", and the line feed
// left over counts as a blank line.
TEST(ReadUrlTextLine, LineBreaksAreRemovedAndEmptyLinesSkipped) {
  struct Row {
    std::string input;
    int64_t size;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"a\r\n\r\nb", 64, {"a", "b"}},
      {"a\n\n\nb\n", 64, {"a", "b"}},
      {"one\rtwo", 64, {"one", "two"}},
      {"abcdef\n", 4, {"abc", "def"}},
      {"", 64, {}},
  };
  for (const Row& row : rows) {
    UrlPtr url = open_memory_url(row.input.data(), static_cast<int64_t>(row.input.size()), false);
    std::vector<std::string> lines;
    char buffer[64];
    int64_t n;
    while ((n = read_url_text_line(*url, buffer, row.size)) > 0) {
      EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer));
      lines.emplace_back(buffer);
    }
    EXPECT_EQ(lines, row.lines) << row.input;
  }
}

// Forward seeks are done by reading and discarding, and they return the old position as usual.
// Going back or seeking from the end is refused.
TEST(SeekUrl, AStreamWithoutSeekOnlySkipsForward) {
  UrlPtr url = open_base64_url(open_memory_url("MDEyMzQ1Njc4OQ==", 16, false));  // "0123456789"
  ASSERT_FALSE(url_can_seek(*url));
  EXPECT_EQ(seek_url(*url, 2, SEEK_CUR), 0);
  EXPECT_EQ(read_url_byte(*url), '2');
  EXPECT_EQ(seek_url(*url, 6, SEEK_SET), 3);
  EXPECT_EQ(read_url_byte(*url), '6');
  EXPECT_EQ(seek_url(*url, 1, SEEK_SET), -1);  // backwards
  EXPECT_EQ(url_error, kUrlOperationNotPermitted);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(seek_url(*url, 0, SEEK_END), -1);
  // The two refused seeks consumed nothing: the next byte is still the one after '6'.
  EXPECT_EQ(read_url_byte(*url), '7');
}

TEST(CloseUrl, ASecondCloseFindsNoHandle) {
  UrlPtr url = ten_byte_stream();
  ::testing::internal::CaptureStderr();
  // Any nonzero value would do here; it only has to survive the close.
  errno = EINTR;
  close_url(url);
  EXPECT_EQ(errno, EINTR);  // preserved
  EXPECT_EQ(url, nullptr);
  close_url(url);
  // The text appears once, so the first close printed nothing. It had set the handle to null,
  // which the second close reports instead of freeing again.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "URL stream structure is NULL?\n");
}

TEST(FileUrl, ReadsSeeksAndTells) {
  TempDir dir("io");
  std::string path = dir.write("f", "line one\nline two\n");
  UrlPtr url = open_url(path.c_str());
  ASSERT_TRUE(url_can_seek(*url));
  char line[64];
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "line one\n");
  EXPECT_EQ(tell_url(*url), 9);
  // The file has 18 bytes, so -4 from the end is offset 14, where "two" starts. The result 9 is
  // the position before the seek.
  EXPECT_EQ(seek_url(*url, -4, SEEK_END), 9);
  EXPECT_EQ(read_all(*url), "two\n");
  rewind_url(*url);
  EXPECT_EQ(read_url_byte(*url), 'l');
  // One byte has been read since the rewind, so skipping four brings the count to 5. That is the
  // offset of the 'o' in "one".
  EXPECT_EQ(skip_url(*url, 4), 5);  // the new count after a seek
  EXPECT_EQ(read_url_byte(*url), 'o');
}

TEST(FileUrl, APipeCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Six bytes fit into the pipe's buffer, so this write does not block although nobody is reading
  // yet.
  ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
  // Without closing the writing end, read_all would wait for more data instead of finding the end.
  close(fds[1]);
  std::string name = "/dev/fd/" + std::to_string(fds[0]);
  UrlPtr url = open_url(name.c_str());
  // The stream has its own descriptor by now. Closing this one before the open would leave the
  // name pointing at nothing.
  close(fds[0]);
  ASSERT_NE(url, nullptr);
  EXPECT_FALSE(url_can_seek(*url));
  EXPECT_EQ(skip_url(*url, 2), 2);  // read and discarded
  EXPECT_EQ(tell_url(*url), 2);
  EXPECT_EQ(read_all(*url), "cdef");
}

TEST(FileUrl, ClosingStandardInputLeavesItOpen) {
  // Descriptor 0 is shared by the whole process, so it is saved here and restored at the end.
  int saved = dup(0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "from stdin", 10), 10);
  close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
  {
    UrlPtr url = open_url("-");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->kind, kUrlFile);
    EXPECT_FALSE(url->has_seek());
    EXPECT_FALSE(url->has_tell());
    EXPECT_EQ(read_all(*url), "from stdin");
    close_url(url);
  }
  // F_GETFD fails on a closed descriptor, so any other result shows that close_url left standard
  // input open.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  dup2(saved, 0);
  close(saved);
  // Reading to the end can leave the end-of-file mark on stdin, which would affect whatever reads
  // it later.
  clearerr(stdin);
}

// The names come in sorted order although b.mid was written first. The hidden file and the
// subdirectory are left out.
TEST(DirectoryUrl, LinesAreTheFileNames) {
  TempDir dir("io");
  dir.write("b.mid", "");
  dir.write("a.mid", "");
  dir.write(".hidden", "");
  dir.write("sub/c.mid", "");
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  UrlPtr url = open_url("dir:");  // the current directory
  // The lines are read after switching back, so the stream must stay with the directory that was
  // current when it was opened.
  std::filesystem::current_path(cwd);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->kind, kUrlDirectory);
  char line[4];
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "a.m");  // cut to size - 1
  EXPECT_STREQ(read_url_line(*url, line, sizeof line), "b.m");
  EXPECT_EQ(read_url_line(*url, line, sizeof line), nullptr);
  // The position counts the bytes delivered, two times three, and not the full length of the
  // names.
  EXPECT_EQ(tell_url(*url), 6);
}

TEST(BufferUrl, ReadsAndSeeksAcrossChunks) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
  auto* buffer = new common::MemoryBuffer;
  common::buffer_append(*buffer, bytes.data(), bytes.size());
  common::buffer_skip(*buffer, 100);  // the stream reads from the start all the same
  // Passing true hands the buffer over to the stream, which is why it was allocated with new and
  // is not deleted in this test.
  UrlPtr url = open_buffer_url(buffer, true);
  struct Row {
    int64_t offset;
    int whence;
    int64_t position;
  };
  // Each row reads one byte after its seek, which the next relative seek starts from.
  const Row rows[] = {{10000, SEEK_SET, 10000}, {-9000, SEEK_CUR, 1001}, {-1, SEEK_END, 19999},
                      {30000, SEEK_SET, 20000}, {-5, SEEK_SET, 0},       {17, 9, 0}};
  for (const Row& row : rows) {
    seek_url(*url, row.offset, row.whence);
    EXPECT_EQ(tell_url(*url), row.position);
    // Position 20000 is just behind the last byte, so the read there must report the end with -1.
    int32_t expected = row.position < 20000 ? bytes[static_cast<size_t>(row.position)] : -1;
    EXPECT_EQ(read_url_byte(*url), expected) << row.offset;
  }
  rewind_url(*url);
  EXPECT_EQ(read_all(*url, 3000), bytes);
  close_url(url);  // frees and deletes the buffer (ASan checks)
}

}  // namespace
}  // namespace melvanor::io
