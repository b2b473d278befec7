/*
 * Runs write_all against a regular file, a device that is always full and an invalid descriptor,
 * comparing the returned errno value and the reported byte count with what each case expects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Descriptor.h"
#include "support/TempDir.h"

namespace melvanor::platform {
namespace {

TEST(Descriptor, WriteAllWritesEverythingOrSaysWhyNot) {
  testing::TempDir dir("descriptor");
  const std::string text(100000, 'x');
  struct Case {
    const char* what;
    int fd;
    int error;
    size_t written;
  };
  const int file = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int full = open("/dev/full", O_WRONLY);
  const Case cases[] = {
      {"a file", file, 0, text.size()},
      {"a full device", full, ENOSPC, 0},
      {"no descriptor", -1, EBADF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 7, a count that no case expects, shows that write_all stores the result
    // itself, including 0 when nothing was written.
    size_t written = 7;
    EXPECT_EQ(write_all(c.fd, text.data(), text.size(), &written), c.error);
    EXPECT_EQ(written, c.written);
  }
  close(file);
  close(full);
  EXPECT_EQ(testing::file_text(dir / "out"), text);
}

}  // namespace
}  // namespace melvanor::platform
