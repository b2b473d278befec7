// Reading back WAVE, Sun audio and AIFF files as melvanor writes them; the --peak
// gain; the Sun audio name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "batch/AudioFile.h"
#include "support/TempDir.h"

namespace melvanor::batch {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first: le(b, 3, 4) appends 3, 0, 0, 0. It shares its signature with be so that
// samples16 can choose between them.
void le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void be(Bytes& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Byte by byte: gcc 12 warns falsely about vector::insert of ranges here.
template <typename Range>
void append(Bytes& b, const Range& bytes) {
  for (auto c : bytes) b.push_back(static_cast<uint8_t>(c));
}
// Takes exactly four characters, which leaves the terminating zero out of the file.
void tag(Bytes& b, const char* t) { append(b, std::string_view(t, 4)); }

// format 1 (PCM), 6 (A-law) or 7 (mu-law); `length` overrides the data length field.
Bytes wave(uint16_t format, uint16_t channels, uint16_t bits, const Bytes& data, std::optional<uint32_t> length = {}) {
  Bytes b;
  tag(b, "RIFF");
  le(b, 36 + static_cast<uint32_t>(data.size()), 4);
  tag(b, "WAVE");
  tag(b, "LIST");  // a chunk to step over
  // The length is odd, so a pad byte follows that it does not count: a reader has to step over
  // four bytes to reach the format chunk.
  le(b, 3, 4);
  append(b, std::string_view("abc\0", 4));
  tag(b, "fmt ");
  le(b, 16, 4);
  le(b, format, 2);
  le(b, channels, 2);
  le(b, 22050, 4);
  // Bytes per second, then bytes per frame: 16-bit stereo gives 88200 and 4.
  le(b, 22050u * channels * bits / 8, 4);
  le(b, channels * bits / 8, 2);
  le(b, bits, 2);
  tag(b, "data");
  le(b, length.value_or(static_cast<uint32_t>(data.size())), 4);
  append(b, data);
  return b;
}

Bytes au(uint32_t code, uint32_t channels, const std::string& name, const Bytes& data) {
  Bytes b;
  tag(b, ".snd");
  // The sound data starts after the 24 fixed header bytes and the name, so the offset grows with
  // the name.
  be(b, 24 + static_cast<uint32_t>(name.size()), 4);
  // All ones marks the data size as unknown, so the frame count has to come from the file size.
  be(b, 0xFFFFFFFFu, 4);
  be(b, code, 4);
  be(b, 44100, 4);
  be(b, channels, 4);
  append(b, name);
  append(b, data);
  return b;
}

Bytes aiff(uint16_t channels, const Bytes& data) {
  Bytes b;
  tag(b, "FORM");
  // 46 is 4 for the form type, 26 for the whole COMM chunk and 16 for the SSND header with its two
  // fields.
  be(b, 46 + static_cast<uint32_t>(data.size()), 4);
  tag(b, "AIFF");
  tag(b, "COMM");
  be(b, 18, 4);
  be(b, channels, 2);
  // Counts frames, not samples: 12 data bytes in stereo are 3 frames.
  be(b, static_cast<uint32_t>(data.size() / 2 / channels), 4);
  be(b, 16, 2);
  // 32000 as an 80-bit extended number: exponent 16383 + 14, significand 32000 << 49.
  be(b, 16383 + 14, 2);
  // The upper half of the 64-bit significand: a shift by 49 is one by 17 here. It brings the top
  // bit of 32000 (bit 14) to bit 31, as the format has an explicit leading one.
  be(b, 32000u << 17, 4);
  be(b, 0, 4);
  tag(b, "SSND");
  // The chunk length includes the offset and block size fields, both zero here, so the samples
  // follow at once.
  be(b, 8 + static_cast<uint32_t>(data.size()), 4);
  be(b, 0, 4);
  be(b, 0, 4);
  append(b, data);
  return b;
}

Bytes samples16(const std::vector<int16_t>& values, bool big_endian) {
  Bytes b;
  // The cast to unsigned keeps the two's complement bits: -200 becomes 0xFF38, written as 38 FF or
  // FF 38.
  for (int16_t v : values) (big_endian ? be : le)(b, static_cast<uint16_t>(v), 2);
  return b;
}

std::string write(const melvanor::testing::TempDir& dir, const std::string& name, const Bytes& bytes) {
  return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one small file per coding and container and compares the measured layout, duration, peak
// and clipped count with figures worked out by hand.
TEST(AudioFile, LayoutAndFiguresOfEachFormat) {
  melvanor::testing::TempDir dir("batch-audio");
  const std::vector<int16_t> stereo = {100, -200, 32767, -5000, -32768, 7};  // two samples at full scale
  struct Case {
    const char* name;
    Bytes bytes;
    SampleCoding coding;
    int32_t channels;
    int32_t rate;
    uint64_t frames;
    int32_t peak;
    uint64_t clipped;
  } cases[] = {
      {"le16.wav", wave(1, 2, 16, samples16(stereo, false)), SampleCoding::Signed16Le, 2, 22050, 3, 32768, 2},
      // 8-bit WAVE is unsigned: 0 and 255 are the extremes, 128 is silence.
      {"u8.wav", wave(1, 1, 8, {128, 0, 200, 255}), SampleCoding::Unsigned8, 1, 22050, 4, 32768, 2},
      // mu-law 0x00 is the loudest negative code, 0xFF silence.
      {"ulaw.wav", wave(7, 1, 8, {0xFF, 0x00, 0x7F}), SampleCoding::MuLaw, 1, 22050, 3, 32124, 1},
      {"alaw.au", au(27, 1, "x.au", {0xD5, 0xAA}), SampleCoding::ALaw, 1, 44100, 2, 32256, 1},
      {"be16.au", au(3, 2, "out/song.au", samples16(stereo, true)), SampleCoding::Signed16Be, 2, 44100, 3, 32768, 2},
      {"be16.aiff", aiff(1, samples16({-1000, 2000}, true)), SampleCoding::Signed16Be, 1, 32000, 2, 2000, 0},
      // A length field past the end (a stopped writer) or unknown: the data runs to the end.
      {"long.wav", wave(1, 1, 16, samples16({1, 2}, false), 1000), SampleCoding::Signed16Le, 1, 22050, 2, 2, 0},
      {"open.wav", wave(1, 1, 16, samples16({9}, false), 0xFFFFFFFFu), SampleCoding::Signed16Le, 1, 22050, 1, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<AudioFigures> f = measure_audio_file(write(dir, c.name, c.bytes), error);
    // An assertion rather than an expectation, because the lines below dereference the result; a
    // failure ends the test with the remaining cases not run.
    ASSERT_TRUE(f.has_value()) << error;
    EXPECT_EQ(f->layout.coding, c.coding);
    EXPECT_EQ(f->layout.channels, c.channels);
    EXPECT_EQ(f->layout.rate, c.rate);
    // Frames are counted over all channels: six stereo values make 3. In long.wav the header
    // claims 1000 bytes but 4 are there, which leaves 2 frames of 16-bit mono.
    EXPECT_EQ(f->layout.frames(), c.frames);
    EXPECT_DOUBLE_EQ(f->seconds, static_cast<double>(c.frames) / c.rate);
    // The peak is a magnitude on the 16-bit scale, so -32768 gives 32768, one more than an int16_t
    // can hold.
    EXPECT_EQ(f->peak, c.peak);
    // Clipped means at the extreme of the file's own coding, not at 32767: the loudest mu-law code
    // counts although it reaches only 32124.
    EXPECT_EQ(f->clipped, c.clipped);
  }
  EXPECT_DOUBLE_EQ(peak_to_dbfs(32768), 0.0);
  // Half of full scale is 20 * log10(0.5), about -6.0206 dB.
  EXPECT_NEAR(peak_to_dbfs(16384), -6.0206, 1e-4);
  // Silence has no finite level, as the logarithm of zero is infinite.
  EXPECT_TRUE(std::isinf(peak_to_dbfs(0)));
}

// Most cases damage or replace one part of a header, and the parser must give no layout for them
// instead of a guessed one.
TEST(AudioFile, BrokenHeadersAreRefused) {
  const Bytes good = wave(1, 2, 16, samples16({1, 2}, false));
  // Patches a copy of the good file. The offsets used below follow from wave(): form type at 8,
  // LIST length at 16, channels at 34, bits per sample at 46. A change to the chunks in wave()
  // shifts them.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    for (uint8_t v : bytes) b.at(at++) = v;
    return b;
  };
  struct Case {
    const char* why;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut inside the format chunk", Bytes(good.begin(), good.begin() + 30)},
      {"not WAVE", with(8, {'W', 'A', 'V', 'X'})},
      {"a chunk longer than the header", with(16, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"no channels", with(34, {0, 0})},
      {"24-bit samples", with(46, {24, 0})},
      {"data before format", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0}},
      {"Sun audio offset inside its header", {'.', 's', 'n', 'd', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1,
                                              0, 0, 0, 1}},
      {"Sun audio, unknown coding", au(23, 1, "", {1, 2})},
      // Found by fuzzing: a sound-data offset past the end of the file was taken as a layout.
      {"AIFF sound data starting past the end", {'F', 'O', 'R', 'M', 0, 0, 0, 58, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M',
                                                 0, 0, 0, 18, 0, 2, 0, 0, 0, 1, 0, 16, 0x40, 0x0D, 0xAC, 0x44, 0, 0,
                                                 0, 0, 0, 0, 'S', 'S', 'N', 'D', 0, 0, 0, 16, 0x43, 0x4F, 0x4D, 0x4D,
                                                 0, 0, 0, 0}},
      {"AIFF without COMM", {'F', 'O', 'R', 'M', 0, 0, 0, 20, 'A', 'I', 'F', 'F', 'S', 'S', 'N', 'D', 0, 0, 0, 8,
                             0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The header bytes are the whole file here, so both arguments describe the same length.
    EXPECT_FALSE(parse_audio_header(c.bytes, c.bytes.size()).has_value()) << c.why;
  }
}

// Measures a file, scales it in place and measures it again, in both byte orders. The largest
// magnitude is the negative sample -12000, so a peak search that looked at positive values alone
// would find 11999 and miss the target.
TEST(AudioFile, GainReachesTheTargetPeakWithoutClipping) {
  melvanor::testing::TempDir dir("batch-gain");
  const std::vector<int16_t> values = {0, 1000, -12000, 3000, 11999, -5};
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "AIFF" : "WAVE");
    const std::string path = write(dir, big_endian ? "g.aiff" : "g.wav",
                                   big_endian ? aiff(2, samples16(values, true)) : wave(1, 2, 16, samples16(values, false)));
    std::string error;
    const AudioFigures before = *measure_audio_file(path, error);
    const int32_t target = 29205;  // -1 dBFS
    // The gain is 29205 / 12000 = 2.43375.
    ASSERT_TRUE(scale_audio_file(path, before.layout, static_cast<double>(target) / before.peak, error)) << error;
    const AudioFigures after = *measure_audio_file(path, error);
    EXPECT_EQ(after.peak, target);
    EXPECT_EQ(after.clipped, 0u);
    EXPECT_EQ(after.layout.frames(), before.layout.frames());
    // The header is untouched and the quiet samples scale too.
    const Bytes bytes = read(path);
    // Skips the first sample, which is 0 and would stay 0 under any gain; the second one shows
    // whether scaling took place.
    const size_t first = static_cast<size_t>(after.layout.data_offset) + 2;
    // The bytes are joined as an int, and the cast then restores the sign.
    const int16_t second = static_cast<int16_t>(big_endian ? bytes[first] << 8 | bytes[first + 1]
                                                           : bytes[first] | bytes[first + 1] << 8);
    // 1000 * 2.43375 = 2433.75, which rounds to 2434; plain truncation would give 2433.
    EXPECT_EQ(second, static_cast<int16_t>(std::lround(1000.0 * target / 12000)));
  }
  const std::string eight = write(dir, "e.wav", wave(1, 1, 8, {1, 2}));
  std::string error;
  // Scaling 8-bit data must report failure, even though the same file can be measured.
  EXPECT_FALSE(scale_audio_file(eight, measure_audio_file(eight, error)->layout, 2.0, error));
}

// Restamps a name with a shorter and a longer one as well as with itself. The stored name is 21
// characters long and the others 8 and 37, so the data offset goes from 45 to 32 or 61 and the
// samples have to move.
TEST(AudioFile, SunAudioGetsItsFinalName) {
  melvanor::testing::TempDir dir("batch-au");
  const Bytes data = samples16({5, -6, 7}, true);
  for (const std::string& name : {std::string("out/.x.au.AbCdEf.part"), std::string("out/x.au"),
                                  std::string("out/a/much/longer/name/than/before.au")}) {
    SCOPED_TRACE(name);
    const std::string path = write(dir, "x.au", au(3, 1, "out/.x.au.AbCdEf.part", data));
    std::string error;
    ASSERT_TRUE(restamp_au_name(path, name, error)) << error;
    // Comparing the whole file also catches a stale offset or bytes left at the end after the name
    // got shorter.
    EXPECT_EQ(read(path), au(3, 1, name, data));
  }
  std::string error;
  // A WAVE file has no such name field, so the call must fail.
  EXPECT_FALSE(restamp_au_name(write(dir, "w.wav", wave(1, 1, 16, data)), "x", error));
}

}  // namespace
}  // namespace melvanor::batch
