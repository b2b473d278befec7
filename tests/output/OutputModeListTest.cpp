/*
 * Checks the table of output modes and the two option parsers that change shared output state:
 * format letters for a mode and the noise shaping degree. The modes are global objects, so a
 * selection edits the very entry that later tests see; the fixture therefore records the encodings
 * and the current mode first and puts them back afterwards.
 */
#include "output/OutputModeList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/SampleConversion.h"
#include "support/CapturingInterface.h"

namespace melvanor::output {
namespace {

using namespace common;

// Puts the modes' encodings and the current mode back after each test.
class OutputModeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (OutputMode* mode : output_modes()) saved_.push_back(mode->encoding);
    previous_ = current_output_or_null();
  }
  void TearDown() override {
    size_t i = 0;
    // Pairs modes and saved encodings by position, so the list order must not change during a
    // test.
    for (OutputMode* mode : output_modes()) mode->encoding = saved_[i++];
    set_current_output(previous_);
    // The degree test ends with degree 4 in force, which would otherwise affect later conversions.
    noise_shaping() = NoiseShaping{};
  }
  std::vector<int32_t> saved_;
  OutputMode* previous_ = nullptr;
};

TEST_F(OutputModeListTest, RecordsInListOrder) {
  struct Record {
    char id;
    const char* description;
    int32_t rate;
    int32_t encoding;
    int32_t flags;
    const char* file_name;  // none: nullptr
  } expected[] = {
      {'d', "ALSA audio driver", 22050, ENC_16BIT | ENC_SIGNED, 1, nullptr},
      {'w', "RIFF WAVE file", 22050, ENC_16BIT | ENC_SIGNED, 1, "output.wav"},
      {'r', "raw waveform data", 22050, ENC_16BIT | ENC_SIGNED, 1, "output.raw"},
      {'u', "Sun audio file", 8000, ENC_MONO | ENC_SIGNED | ENC_ULAW, 1, "output.au"},
      {'a', "AIFF file", 44100, ENC_16BIT | ENC_SIGNED, 1, "output.aiff"},
      {'f', "FLAC file", 44100, ENC_16BIT | ENC_SIGNED, 1, "output.flac"},
      {'l', "List MIDI event", 22050, 0, 0, "-"},
  };
  auto modes = output_modes();
  // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(modes.size(), std::size(expected));
  for (size_t i = 0; i < modes.size(); ++i) {
    const OutputMode& m = *modes[i];
    const Record& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(m.id, e.id);
    EXPECT_STREQ(m.description, e.description);
    EXPECT_EQ(m.rate, e.rate);
    EXPECT_EQ(m.encoding, e.encoding);
    EXPECT_EQ(m.flags, e.flags);
    EXPECT_EQ(m.fd, -1);
    EXPECT_EQ(m.has_file_name, e.file_name != nullptr);
    if (e.file_name) {
      EXPECT_EQ(m.file_name, e.file_name);
    }
    EXPECT_EQ(m.extra[0], e.id == 'd' ? 16 : 0);
    // The lookup has to return the listed object itself, not an equal copy.
    EXPECT_EQ(find_output_mode(e.id), modes[i]);
  }
  EXPECT_EQ(find_output_mode('z'), nullptr);
  install_default_output_mode();
  EXPECT_EQ(current_output().id, 'd');
}

// Letters after the mode id are applied from left to right to the mode's default encoding. In
// "wUA" the later law replaces the earlier one, in "wAl" the l removes it, and in "rxx" the second
// x undoes the first. For "rM8u" the 16-bit stereo signed default ends as ENC_MONO alone.
TEST_F(OutputModeListTest, FormatLetters) {
  struct Case {
    const char* argument;
    int32_t result;
    // An unknown letter still leaves its mode selected, as in "wq", whereas an unknown mode id
    // keeps the previous one.
    char current;
    // -1 means the encoding is not checked.
    int32_t encoding;
    const char* message;
  } cases[] = {
      {"w8", 0, 'w', ENC_SIGNED, nullptr},
      {"wU", 0, 'w', ENC_SIGNED | ENC_ULAW, nullptr},
      {"wUA", 0, 'w', ENC_SIGNED | ENC_ALAW, nullptr},
      {"wAl", 0, 'w', ENC_SIGNED, nullptr},
      {"u1", 0, 'u', ENC_MONO | ENC_SIGNED | ENC_16BIT, nullptr},
      {"a1x", 0, 'a', ENC_16BIT | ENC_SIGNED | ENC_BYTESWAP, nullptr},
      {"r1sx", 0, 'r', ENC_16BIT | ENC_SIGNED | ENC_BYTESWAP, nullptr},
      {"r1ux", 0, 'r', ENC_16BIT | ENC_BYTESWAP, nullptr},
      {"rxx", 0, 'r', ENC_16BIT | ENC_SIGNED, nullptr},
      {"rM8u", 0, 'r', ENC_MONO, nullptr},
      {"uS", 0, 'u', ENC_SIGNED | ENC_ULAW, nullptr},
      {"wq", 1, 'w', ENC_16BIT | ENC_SIGNED, "Unknown format modifier `q'"},
      {"z", 1, 'd', -1, "Playmode `z' is not compiled in."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Called by hand to undo the previous case's letters. The framework calls it again at the end,
    // which is harmless because saved_ is only read.
    TearDown();
    install_default_output_mode();
    // A fresh capture for each case keeps the message count from adding up.
    testing::ScopedCapture capture;
    EXPECT_EQ(select_output_mode(c.argument), c.result);
    EXPECT_EQ(current_output().id, c.current);
    if (c.encoding >= 0) {
      EXPECT_EQ(current_output().encoding, c.encoding);
    }
    if (c.message) {
      ASSERT_EQ(capture->messages.size(), 1u);
      EXPECT_EQ(capture->messages[0].kind, MessageKind::Error);
      EXPECT_EQ(capture->messages[0].text, c.message);
    } else {
      EXPECT_TRUE(capture->messages.empty());
    }
  }
}

TEST_F(OutputModeListTest, NoiseShapingDegrees) {
  // Row n holds the binomial coefficients of degree n without the leading 1, with alternating
  // signs: 4, 6, 4, 1 becomes 4, -6, 4, -1.
  const std::array<int32_t, 4> coefficients[] = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};
  for (char degree = '0'; degree <= '4'; ++degree) {
    EXPECT_EQ(set_noise_shaping(degree), 0);
    EXPECT_EQ(noise_shaping().degree, degree - '0');
    EXPECT_EQ(noise_shaping().coefficients, coefficients[degree - '0']);
  }
  for (char bad : {'5', 'x', '\0'}) {
    testing::ScopedCapture capture;
    EXPECT_EQ(set_noise_shaping(bad), -1);
    EXPECT_TRUE(capture->saw("-n argument range is 0 to 4"));
    // The loop above ended with '4', and a rejected character must leave that setting in place.
    EXPECT_EQ(noise_shaping().degree, 4);  // unchanged
  }
}

}  // namespace
}  // namespace melvanor::output
