/*
 * Appends bytes to a chunked buffer and reads, rewinds and skips through them. Reading moves a
 * position that buffer_rewind sets back to the start, and reads and skips return how many bytes
 * they covered, 0 at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/MemoryBuffer.h"

namespace melvanor::common {
namespace {

// The second term keeps bytes 256 apart from being equal, so reading from the wrong place shows.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

TEST(MemoryBuffer, ReadsBackAcrossChunkBoundaries) {
  // 20000 bytes span three chunks of 8176; appends and reads use sizes that straddle them.
  std::vector<unsigned char> data = pattern(20000);
  MemoryBuffer buffer;
  buffer_init(buffer);
  size_t appended = 0;
  // The first two steps fill the first chunk exactly (1 + 8175 = 8176); the 9000 bytes run from
  // the second chunk into the third.
  for (size_t step : {1u, 8175u, 2u, 9000u, 2822u}) {
    buffer_append(buffer, data.data() + appended, step);
    appended += step;
  }
  ASSERT_EQ(appended, data.size());
  EXPECT_EQ(buffer.total, 20000);

  std::vector<unsigned char> back(data.size());
  size_t got = 0;
  while (size_t n = buffer_read(buffer, back.data() + got, 3000)) got += n;
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(buffer_read(buffer, back.data(), 10), 0u);
  buffer_free(buffer);
  EXPECT_EQ(buffer.total, 0);
}

TEST(MemoryBuffer, RewindAndSkip) {
  std::vector<unsigned char> data = pattern(10000);
  MemoryBuffer buffer;
  buffer_init(buffer);
  buffer_append(buffer, data.data(), data.size());
  unsigned char byte = 0;
  ASSERT_EQ(buffer_read(buffer, &byte, 1), 1u);

  buffer_rewind(buffer);
  EXPECT_EQ(buffer_skip(buffer, 8180), 8180u);  // into the second chunk
  ASSERT_EQ(buffer_read(buffer, &byte, 1), 1u);
  EXPECT_EQ(byte, data[8180]);
  // 8180 bytes skipped and one read leave 1819, fewer than the 5000 asked for.
  EXPECT_EQ(buffer_skip(buffer, 5000), 10000u - 8181u);  // stops at the end
  buffer_free(buffer);
}

TEST(MemoryBuffer, AnEmptyBufferReadsNothing) {
  MemoryBuffer buffer;
  buffer_init(buffer);
  unsigned char byte;
  EXPECT_EQ(buffer_read(buffer, &byte, 1), 0u);
  buffer_rewind(buffer);
  EXPECT_EQ(buffer_skip(buffer, 4), 0u);
}

}  // namespace
}  // namespace melvanor::common
