// The cache stream makes a stream that only reads forward (here a pipe) seekable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "io/IoTestSupport.h"
#include "io/Url.h"

namespace melvanor::io {
namespace {

using testing::read_all;

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 7 % 251);
  return s;
}

// A pipe fed with `bytes` by a writer thread, opened through the file kind.
class PipeSource {
 public:
  explicit PipeSource(std::string bytes) : bytes_(std::move(bytes)) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writer
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_fd_ = fds[0];
    writer_ = std::thread([this, fd = fds[1]] {
      size_t done = 0;
      while (done < bytes_.size()) {
        ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  // Destroy the streams opened here first.
  ~PipeSource() {
    close(read_fd_);
    writer_.join();
  }
  UrlPtr open() const {
    std::string name = "/dev/fd/" + std::to_string(read_fd_);
    return open_url(name.c_str());
  }

 private:
  std::string bytes_;
  int read_fd_;
  std::thread writer_;
};

TEST(CacheUrl, SeeksOverAPipe) {
  const std::string input = pattern(100000);
  auto part = [&](size_t from, size_t n) { return input.substr(from, n); };
  struct Step {
    enum { Read, Seek } op;
    int64_t a;  // bytes to read, or the offset
    int whence;
    int64_t seek_result;  // the previous position
    std::string bytes;    // what the read delivers
  };
  const Step steps[] = {
      {Step::Read, 100, 0, 0, part(0, 100)},
      {Step::Seek, 10, SEEK_SET, 100, ""},
      {Step::Read, 5, 0, 0, part(10, 5)},
      {Step::Seek, 1000, SEEK_CUR, 15, ""},  // past the buffered data: read from the pipe
      {Step::Read, 3, 0, 0, part(1015, 3)},
      {Step::Seek, -20, SEEK_SET, 1018, ""},  // negative targets become 0
      {Step::Read, 2, 0, 0, part(0, 2)},
      {Step::Seek, -10, SEEK_END, 2, ""},  // reads the rest of the pipe first
      {Step::Read, 100, 0, 0, part(input.size() - 10, 10)},
      {Step::Seek, 50000, SEEK_SET, static_cast<int64_t>(input.size()), ""},
      {Step::Read, 4, 0, 0, part(50000, 4)},
      {Step::Seek, 0, 3, -1, ""},  // unknown whence
      {Step::Read, 1, 0, 0, part(50004, 1)},
  };
  PipeSource pipe_source(input);
  UrlPtr source = pipe_source.open();
  ASSERT_NE(source, nullptr);
  ASSERT_FALSE(url_can_seek(*source));
  UrlPtr url = open_cache_url(std::move(source));
  ASSERT_TRUE(url_can_seek(*url));
  for (const Step& step : steps) {
    if (step.op == Step::Read) {
      std::string got(static_cast<size_t>(step.a), '\0');
      got.resize(static_cast<size_t>(std::max<int64_t>(0, read_url_full(*url, got.data(), step.a))));
      EXPECT_EQ(got, step.bytes) << "read " << step.a;
    } else {
      EXPECT_EQ(seek_url(*url, step.a, step.whence), step.seek_result) << "seek " << step.a;
    }
  }
  EXPECT_EQ(url_error, URLERR_NONE);  // the last read cleared the failed seek's error
}

TEST(CacheUrl, StoppedCachingServesTheBufferThenTheSource) {
  const std::string input = pattern(30000);
  PipeSource pipe_source(input);
  UrlPtr url = open_cache_url(pipe_source.open());
  char buffer[10];
  read_url_full(*url, buffer, 10);
  seek_url(*url, 4, SEEK_SET);
  stop_url_caching(*url);
  EXPECT_FALSE(url_can_seek(*url));
  EXPECT_EQ(read_all(*url, 3), input.substr(4));
  EXPECT_EQ(seek_url(*url, 0, SEEK_SET), -1);
  EXPECT_EQ(url_error, kUrlOperationNotPermitted);
}

TEST(CacheUrl, ReusedOverACacheKeepsTheUnreadBytes) {
  const std::string input = pattern(5000);
  PipeSource pipe_source(input);
  UrlPtr url = open_cache_url(pipe_source.open());
  char buffer[100];
  read_url_full(*url, buffer, 100);
  seek_url(*url, 40, SEEK_SET);
  URL* before = url.get();
  url = open_cache_url(std::move(url));
  EXPECT_EQ(url.get(), before);
  EXPECT_EQ(tell_url(*url), 0);
  EXPECT_EQ(read_all(*url, 7), input.substr(40));
  seek_url(*url, 0, SEEK_SET);  // the new start is the old position 40
  EXPECT_EQ(read_url_byte(*url), static_cast<unsigned char>(input[40]));
}

TEST(CacheUrl, WithoutItsSourceOnlyTheBufferRemains) {
  const char text[] = "abcdefghij";
  UrlPtr memory = open_memory_url(text, 10, false);
  UrlPtr url = open_cache_url(*memory);  // borrowed: stays open after release
  char buffer[4];
  read_url_full(*url, buffer, 4);
  release_cache_source(*url);
  seek_url(*url, 1, SEEK_SET);
  EXPECT_EQ(read_all(*url), "bcd");
  EXPECT_EQ(read_all(*memory), "efghij");
}

}  // namespace
}  // namespace melvanor::io
