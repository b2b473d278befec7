// The wave-out layer through real libasound: its file device, and a device that is not
// there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/WaveOut.h"
#include "platform/WaveOutTestSupport.h"

namespace melvanor::platform {
namespace {

using melvanor::testing::Completions;
using melvanor::testing::iota;
using melvanor::testing::ScopedAudioDevice;
using melvanor::testing::TestBlocks;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes, least significant first. The top byte is made unsigned before the shift, since
// a promoted int shifted by 24 could reach the sign bit. The caller must make sure that at + 3 is
// within the vector.
uint32_t u32le(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The contents of the "data" chunk of a RIFF WAVE file (to the end of the file when
// the chunk's length was left open).
std::vector<uint8_t> wave_data(const std::vector<uint8_t>& file) {
  // The first chunk follows the 12-byte RIFF header.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t length = u32le(file, at + 4);
    if (std::equal(file.begin() + at, file.begin() + at + 4, "data")) {
      // With a 64-bit size_t, an open length such as 0xFFFFFFFF gives an end far past the file
      // instead of wrapping, and the minimum cuts it to the file's size.
      const size_t end = std::min<size_t>(file.size(), at + 8 + static_cast<size_t>(length));
      return std::vector<uint8_t>(file.begin() + at + 8, file.begin() + end);
    }
    // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return {};
}

TEST(WaveOutAlsa, TheFileDeviceReceivesEveryBlockInOrder) {
  // A writable array, because mkdtemp replaces the X's in place; afterwards it holds the
  // directory's name, which the path and the final rmdir use.
  char pattern[] = "/tmp/melvanor-waveout-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/out.wav";
  // Selects libasound's file plugin, which writes the stream to the given path as a WAV file.
  ScopedAudioDevice device_name("file:FILE=" + path + ",FORMAT=wav");

  const WaveFormat format{1, 22050, 16};
  EXPECT_EQ(wave_out_device_count(), 1);
  EXPECT_EQ(wave_out_query(format), WaveOutStatus::Ok);
  Completions done;
  TestBlocks blocks(6, 4096);
  WaveOutStatus status = WaveOutStatus::Failed;
  auto device = wave_out_open(format, Completions::callback, &done, status);
  ASSERT_EQ(status, WaveOutStatus::Ok);
  ASSERT_NE(device, nullptr);
  EXPECT_GT(device->buffer_frames(), 0);
  for (int k = 0; k < blocks.size(); ++k) ASSERT_EQ(device->write(blocks[k]), 0);
  // The file is read only after the close, when the queued blocks have gone through and the file
  // is finished.
  device->close();

  EXPECT_EQ(done.order(), iota(6));
  EXPECT_EQ(device->error(), 0);
  const std::vector<uint8_t> file = read_file(path);
  ASSERT_GT(file.size(), 44u);
  EXPECT_EQ(u32le(file, 24), 22050u);  // the sample rate in the WAVE header
  EXPECT_EQ(wave_data(file), blocks.stream(6));
  std::remove(path.c_str());
  rmdir(pattern);
}

TEST(WaveOutAlsa, AMissingDeviceCountsAsNoneAndLibasoundStaysQuiet) {
  ScopedAudioDevice device_name("melvanor_missing_card");
  ::testing::internal::CaptureStderr();
  const int32_t count = wave_out_device_count();
  const WaveOutStatus query = wave_out_query(WaveFormat{});
  Completions done;
  // Starting from Ok shows that the failed open sets the status itself.
  WaveOutStatus status = WaveOutStatus::Ok;
  auto device = wave_out_open(WaveFormat{}, Completions::callback, &done, status);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(query, WaveOutStatus::NoDevice);
  EXPECT_EQ(status, WaveOutStatus::NoDevice);
  EXPECT_EQ(device, nullptr);
  // By default libasound prints its errors to stderr, so an empty capture shows that they were
  // suppressed.
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace melvanor::platform
