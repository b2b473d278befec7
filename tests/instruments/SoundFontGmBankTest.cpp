// The General MIDI SoundFont of the default configuration (Debian's csound-soundfont):
// indexing reads its header chunks only, and loading a preset reads only that
// preset's sample bytes. The bytes are counted by a stream kind that wraps the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "instruments/InstrumentTestSupport.h"
#include "instruments/SoundFontBank.h"
#include "io/Url.h"
#include "support/CapturingInterface.h"

namespace melvanor::testing {
namespace {

using namespace instruments;

constexpr const char* kGmBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";
constexpr const char* kPrefix = "counted:";

int64_t g_bytes_delivered = 0;

// A file stream that counts every byte it delivers.
class CountingUrl : public io::URL {
 public:
  explicit CountingUrl(io::UrlPtr inner) : URL(io::kUrlFile), inner_(std::move(inner)) {}
  int64_t read(void* buffer, int64_t size) override {
    const int64_t got = inner_->read(buffer, size);
    if (got > 0) g_bytes_delivered += got;
    return got;
  }
  bool has_seek() const override { return true; }
  int64_t seek(int64_t offset, int whence) override { return inner_->seek(offset, whence); }
  bool has_tell() const override { return true; }
  int64_t tell() override { return inner_->tell(); }

 private:
  io::UrlPtr inner_;
};

io::UrlKind& counting_kind() {
  static io::UrlKind kind{
      io::kUrlFile, [](const char* name) { return std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0; }, nullptr,
      [](const char* name) -> io::UrlPtr {
        io::UrlPtr inner = io::open_url(name + std::strlen(kPrefix));
        if (!inner) return nullptr;
        return std::make_unique<CountingUrl>(std::move(inner));
      }};
  return kind;
}

// Size of the first chunk with this identifier inside a LIST, found by walking the
// file's RIFF structure.
int64_t chunk_size(const std::string& path, const char* wanted) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  auto u32 = [](const unsigned char* p) {
    return static_cast<int64_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  };
  unsigned char h[12];
  int64_t found = -1;
  if (std::fread(h, 1, 12, f) == 12) {
    while (found < 0 && std::fread(h, 1, 8, f) == 8) {
      const int64_t size = u32(h + 4);
      if (std::memcmp(h, "LIST", 4) != 0) {
        std::fseek(f, static_cast<long>(size), SEEK_CUR);
        continue;
      }
      unsigned char type[4];
      if (std::fread(type, 1, 4, f) != 4) break;
      if (std::memcmp(type, wanted, 4) == 0) found = size - 4;
      for (int64_t left = size - 4; found < 0 && left >= 8; ) {
        if (std::fread(h, 1, 8, f) != 8) break;
        const int64_t sub = u32(h + 4);
        if (std::memcmp(h, wanted, 4) == 0) found = sub;
        std::fseek(f, static_cast<long>(sub), SEEK_CUR);
        left -= 8 + sub;
      }
    }
  }
  std::fclose(f);
  return found;
}

TEST(SoundFontGmBank, IndexingReadsHeadersAndLoadingReadsOnePreset) {
  if (!std::filesystem::exists(kGmBank)) GTEST_SKIP() << kGmBank << " is not installed (csound-soundfont)";
  ScopedOutputRate rate(44100);
  ScopedCapture ui;
  ui->verbosity = 1;
  io::register_url_kind(io::file_url_kind());
  io::register_url_kind(io::directory_url_kind());
  io::register_url_kind(counting_kind());

  const int64_t file_size = static_cast<int64_t>(std::filesystem::file_size(kGmBank));
  const int64_t sample_bytes = chunk_size(kGmBank, "smpl");
  // The tables indexing needs (modulators are skipped unread).
  int64_t table_bytes = 0;
  for (const char* id : {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"}) {
    const int64_t size = chunk_size(kGmBank, id);
    ASSERT_GT(size, 0) << id;
    table_bytes += size;
  }
  ASSERT_GT(sample_bytes, file_size / 2);

  std::string name = kPrefix;  // appended: gcc 12 misreads the concatenation (-Warray-bounds)
  name += kGmBank;
  g_bytes_delivered = 0;
  register_soundfont(name.c_str(), -1, -1, -1, -1);
  index_soundfonts();
  const int64_t indexing = g_bytes_delivered;
  EXPECT_GE(indexing, table_bytes);
  EXPECT_LE(indexing, file_size - sample_bytes) << "indexing read sample data";

  g_bytes_delivered = 0;
  Instrument* piano = load_soundfont_instrument(0, 0, 0, -1);
  ASSERT_NE(piano, nullptr);
  int64_t owned = 0;
  for (int32_t i = 0; i < piano->sampleCount; ++i) {
    expect_sample_invariant(piano->samples[i]);
    if (piano->samples[i].ownsData) owned += 2 * (piano->samples[i].dataLength >> 12);
  }
  EXPECT_EQ(g_bytes_delivered, owned) << "loading reads exactly the preset's own sample bytes";
  EXPECT_LT(owned, sample_bytes / 4);
  free_instrument(piano);

  // The drum kit answers the notes of channel 10.
  Instrument* kick = load_soundfont_instrument(0, 128, 0, 36);
  ASSERT_NE(kick, nullptr);
  free_instrument(kick);
  EXPECT_TRUE(ui->messages.empty()) << ui->messages.front().text;
  free_soundfonts();
}

}  // namespace
}  // namespace melvanor::testing
