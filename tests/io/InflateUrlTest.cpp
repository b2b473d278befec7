// gzip headers and the raw Deflate stream.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/Deflate.h"
#include "io/IoTestSupport.h"
#include "io/Url.h"

namespace melvanor::io {
namespace {

using namespace std::string_literals;
using testing::read_all;
using testing::read_all_bytes;

// Uses EXPECT because ASSERT can only return from a void function; an empty result is still handed
// back to the caller.
std::string deflate_raw(const std::string& data, int level = 6) {
  std::string out = testing::deflate_raw(data, level);
  EXPECT_FALSE(out.empty()) << "zlib could not compress the fixture";
  return out;
}

std::string song_like(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += "note " + std::to_string(i * 37 % 128) + (i % 5 ? " on\n" : " off\n");
  return s.substr(0, n);
}

// Callers keep the string alive for as long as they use the stream.
UrlPtr memory(const std::string& bytes) {
  return open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
}

TEST(GzipHeaderLength, ChecksAndSkipsTheHeader) {
  // The two magic bytes and method 8, Deflate. Each row adds the flag byte and then tail6, which
  // makes the fixed ten-byte header.
  const std::string base = "\x1f\x8b\x08"s;
  const std::string tail6 = "\x01\x02\x03\x04\x00\x03"s;  // time, extra flags, system
  struct Row {
    std::string name;
    std::string header;
    int64_t result;
  };
  // Flag 0x1e is 0x02 + 0x04 + 0x08 + 0x10, so the extra field, name, comment and header checksum
  // follow in that order. The extra field starts with its length, low byte first: 03 00 is 3,
  // while ff 00 asks for 255 bytes that are not there.
  const Row rows[] = {
      {"plain", base + "\x00"s + tail6, 4},
      {"file name", base + "\x08"s + tail6 + "x.cfg\0"s, 4},
      {"comment", base + "\x10"s + tail6 + "a comment\0"s, 4},
      {"extra field", base + "\x04"s + tail6 + "\x03\x00xyz"s, 4},
      {"all parts, checksum last",
       base + "\x1e"s + tail6 +
           "\x01\x00z"
           "n\0c\0\xaa\xbb"s,
       4},
      {"128-byte block in front", std::string(128, '\0') + base + "\x00"s + tail6, 4},
      {"not gzip", "\x1f\x8c\x08\x00"s + tail6, -1},
      {"not Deflate", "\x1f\x8b\x07\x00"s + tail6, -1},
      {"encrypted", base + "\x20"s + tail6, -1},
      {"name runs to the end", base + "\x08"s + tail6 + "x.cfg", -1},
      {"comment runs to the end", base + "\x10"s + tail6 + "abc", -1},
      {"extra field past the end", base + "\x04"s + tail6 + "\xff\x00xyz"s, -1},
      {"cut short", base + "\x00\x01"s, -1},
      {"only the block", std::string(128, '\0'), -1},
      {"empty", "", -1},
  };
  for (const Row& row : rows) {
    // The four bytes added here are why an accepted header gives 4: the result is what remains
    // after it. They also reach the bad rows: "cut short" has 3 + 2 + 4 = 9 bytes, one too few,
    // and an unterminated name runs on through "DATA".
    std::string bytes = row.header + "DATA";
    UrlPtr url = memory(bytes);
    EXPECT_EQ(gzip_header_length(*url), row.result) << row.name;
    if (row.result == 4) {
      EXPECT_EQ(read_all(*url), "DATA") << row.name;  // left at the data
    }
  }
}

TEST(InflateUrl, DecodesRawDeflate) {
  // Far longer than Deflate's 32 KB window, so the window is overwritten many times.
  const std::string data = song_like(300000);
  const std::string packed = deflate_raw(data);
  for (int64_t chunk : {int64_t{100000}, int64_t{8192}, int64_t{13}, int64_t{0}}) {
    UrlPtr url = open_inflate_url(memory(packed), -1);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->kind, kUrlInflate);
    EXPECT_EQ(chunk > 0 ? read_all(*url, chunk) : read_all_bytes(*url), data) << chunk;
    EXPECT_EQ(tell_url(*url), static_cast<int64_t>(data.size()));
  }
}

TEST(InflateUrl, NeverReadsPastTheCompressedSize) {
  const std::string data = song_like(50000);
  const std::string packed = deflate_raw(data, 1);
  const std::string with_more = packed + "next member's bytes";
  const int64_t size = static_cast<int64_t>(packed.size());
  struct Row {
    int64_t compressed_size;
    bool complete;
  };
  // -1 sets no limit, and the stream then stops at Deflate's own final block despite the bytes
  // after it. 0 is a real limit that allows no input at all.
  const Row rows[] = {{size, true}, {-1, true}, {size / 2, false}, {0, false}};
  for (const Row& row : rows) {
    UrlPtr source = memory(with_more);
    std::string got;
    {
      // The source is borrowed, so its bytes_read can still be checked after the decoder is gone.
      // The count includes anything the decoder read ahead.
      UrlPtr url = open_inflate_url(*source, row.compressed_size);
      got = read_all(*url);
    }
    if (row.complete) {
      EXPECT_EQ(got, data) << row.compressed_size;
    } else {
      EXPECT_LT(got.size(), data.size());
      EXPECT_EQ(got, data.substr(0, got.size())) << row.compressed_size;  // a prefix, then the end
    }
    if (row.compressed_size >= 0) {
      EXPECT_LE(source->bytes_read, row.compressed_size);
    }
  }
}

TEST(InflateUrl, CorruptDataEndsTheStreamWithAMessage) {
  std::string packed = deflate_raw(song_like(20000));
  packed[packed.size() / 2] ^= 0x55;
  packed[packed.size() / 2 + 1] ^= 0x55;
  ::testing::internal::CaptureStderr();
  // The flipped bytes may be noticed at different points, so only the end of the stream is checked
  // for them. The second input fails for certain: its first three one-bits mean a last block of
  // the reserved type 3, which gives the message looked for below.
  for (std::string bytes : {packed, "\xff\xff\xff\xff"s}) {
    UrlPtr url = open_inflate_url(memory(bytes), -1);
    read_all(*url);
    EXPECT_EQ(read_url_byte(*url), -1);
  }
  std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find(" invalid block type\n"), std::string::npos) << messages;
}

}  // namespace
}  // namespace melvanor::io
