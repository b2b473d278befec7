// The Implode decoder against the reference encoder in tests/fixtures, whose output an
// independent unzipper confirms where one is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/ArchiveWriter.h"
#include "fixtures/ImplodeWriter.h"
#include "io/IoTestSupport.h"
#include "io/MemberDecoders.h"

namespace melvanor::io {
namespace {

using namespace std::string_literals;
using testing::read_all;
using testing::read_all_bytes;

// Text with repeats near and far, every byte value, and a long run (lengths past 63).
std::string mixed_payload() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  for (int i = 0; s.size() < 5000; ++i) s += "track " + std::to_string(i % 17) + " note " + std::to_string(i * 7 % 128) + "\n";
  s += std::string(700, 'z');
  s += s.substr(300, 900);  // a copy from far back (beyond 4 KB in the large window)
  return s;
}

UrlPtr memory(const std::string& bytes) {
  return open_memory_url(bytes.data(), static_cast<int64_t>(bytes.size()), false);
}

std::string explode(const std::string& packed, int variant, int64_t size, int64_t chunk = 4096) {
  UrlPtr url = open_implode_url(memory(packed), variant, static_cast<int64_t>(packed.size()), size);
  return chunk > 0 ? read_all(*url, chunk) : read_all_bytes(*url);
}

TEST(ImplodeUrl, DecodesEveryVariant) {
  const std::string data = mixed_payload();
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    const std::string packed = testing::implode(data, variant);
    EXPECT_LT(packed.size(), data.size() / 2);
    EXPECT_EQ(explode(packed, variant, static_cast<int64_t>(data.size())), data);
    EXPECT_EQ(explode(packed, variant, static_cast<int64_t>(data.size()), 0), data);
    // The known size ends the member even where the data go on.
    EXPECT_EQ(explode(packed, variant, 1000), data.substr(0, 1000));
  }
}

// The encoder is only as good as its reading of the format: an unzipper that has its
// own Implode decoder must read the same bytes back.
TEST(ImplodeUrl, ReferenceEncoderAgreesWithUnzip) {
  if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unzip";
  testing::TempDir dir("implode");
  const std::string data = mixed_payload();
  std::vector<testing::ZipEntry> entries;
  for (int variant = 0; variant < 4; ++variant) {
    entries.push_back({"v" + std::to_string(variant) + ".mid", 6, testing::implode_flags(variant),
                       testing::implode(data, variant), data});
  }
  const std::string zip = dir.write("imploded.zip", testing::zip_archive(entries));
  for (const testing::ZipEntry& e : entries) {
    const std::string command = "unzip -p '" + zip + "' " + e.name + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << e.name;
    EXPECT_EQ(out, data) << e.name;
  }
}

TEST(ImplodeUrl, RejectsBadTreesAndDistances) {
  // Two-tree streams (4 KB): the length tree then the distance tree, 64 lengths each.
  const std::string flat64 = "\x03\xf5\xf5\xf5\xf5"s;          // 4 runs of 16 lengths of 6
  const std::string oversubscribed = "\x03\xf4\xf5\xf5\xf5"s;  // 16 of them of 5 bits
  const std::string incomplete = "\x03\xf6\xf5\xf5\xf5"s;      // 16 of them of 7 bits
  const std::string too_many = "\x04\xf5\xf5\xf5\xf5\x00"s;    // 65 lengths
  const std::string too_few = "\x02\xf5\xf5\xf5"s;             // 48 lengths
  // A match first: flag 0, low distance bits, distance code, length code: nothing to
  // copy from yet.
  const std::string early_match = "\x00\x00\x00\x00"s;
  struct Row {
    const char* reason;
    std::string packed;
    const char* message;
  };
  const Row rows[] = {
      {"over-subscribed length tree", oversubscribed + flat64 + "\xff"s, " invalid implode tree\n"},
      {"incomplete distance tree", flat64 + incomplete + "\xff"s, " invalid implode tree\n"},
      {"more lengths than symbols", too_many + flat64, " invalid implode tree\n"},
      {"fewer lengths than symbols", too_few + flat64, " invalid implode tree\n"},
      {"tree cut short", flat64.substr(0, 3), " invalid implode tree\n"},
      {"distance before the first byte", flat64 + flat64 + early_match, " invalid distance too far back\n"},
  };
  for (const Row& row : rows) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(explode(row.packed, 3, 100), "") << row.reason;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.message) << row.reason;
  }
}

TEST(ImplodeUrl, ReadsNoMoreThanTheCompressedSize) {
  const std::string data = mixed_payload();
  const std::string packed = testing::implode(data, 0);
  const std::string with_more = packed + "the next member";
  UrlPtr source = memory(with_more);
  {
    UrlPtr url = open_implode_url(*source, 0, static_cast<int64_t>(packed.size()), -1);
    EXPECT_EQ(read_all(*url), data);  // without a known size: up to the end of the data
  }
  EXPECT_LE(source->bytes_read, static_cast<int64_t>(packed.size()));
}

}  // namespace
}  // namespace melvanor::io
