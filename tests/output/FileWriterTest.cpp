/*
 * Feeds known mix samples to the WAV, AIFF, Sun audio and raw writers and checks the bytes that
 * reach a file, standard output or a pipe. Whole-file tests go through render, which opens a mode,
 * passes the mix on in blocks and closes it; the failure tests call open, output and close
 * themselves to look at messages and counters in between. The listed modes and the write-failure
 * flag outlive a test, so the fixture puts them back. Tests that redirect descriptor 1 or change
 * the directory or a limit undo this before checking results, because a failing ASSERT returns at
 * once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/RunState.h"
#include "output/AiffWriter.h"
#include "output/AuWriter.h"
#include "output/OutputModeList.h"
#include "output/OutputTestSupport.h"
#include "output/RawWriter.h"
#include "output/SampleConversion.h"
#include "output/WavWriter.h"
#include "support/CapturingInterface.h"

namespace melvanor::output {
namespace {

using namespace common;
using testing::hex;
using testing::read_file;

// Interleaved mix samples: two tones below full scale, with the extremes first.
std::vector<int32_t> test_signal(int32_t frames, int32_t channels) {
  std::vector<int32_t> mix;
  // Full scale is 2^28, which a shift by 13 turns into 32768. The first value gives exactly 32767,
  // the second is one step too large and must clip, and the INT32 limits lie far outside the
  // range.
  const int32_t extremes[] = {(1 << 28) - 1, 1 << 28, -(1 << 28), 0, INT32_MAX, INT32_MIN};
  for (int32_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      if (i < 6) {
        // The channel offset makes left and right differ, so swapped channels would show. The
        // modulo wraps the last one: frame 5 of channel 1 takes entry 0.
        mix.push_back(extremes[(i + c) % 6]);
        continue;
      }
      const double f = c == 0 ? 441.0 : 1234.5;
      // The 22050 is fixed whatever rate the mode uses; samples are compared one by one, so the
      // pitch in the file does not matter.
      mix.push_back(static_cast<int32_t>(0.7 * (1 << 28) * std::sin(2 * M_PI * f * i / 22050.0)));
    }
  }
  return mix;
}

// Opens the mode, hands it the mix in blocks of at most 4096 frames (as the engine
// does; output converts in place), and closes it. Returns open's result.
int32_t render(OutputMode& mode, std::vector<int32_t> mix) {
  // The mix came in by value, so the in-place conversion spoils only this copy and callers can
  // still compare against theirs. A failed open returns without close.
  const int32_t open_result = mode.open();
  if (open_result != 0) return open_result;
  const int32_t ch = mode.channels();
  // The channel count is read after open, which may adjust the encoding. The same 100 values are
  // 100 frames in mono but 50 in stereo.
  const int32_t frames = static_cast<int32_t>(mix.size()) / ch;
  for (int32_t done = 0; done < frames;) {
    // The last block takes the remainder: 5000 frames go out as 4096 and then 904.
    const int32_t n = std::min(4096, frames - done);
    mode.output(mix.data() + static_cast<size_t>(done) * ch, n);
    done += n;
  }
  // A write error during output does not change the result of 0; tests that care ask the mode or
  // the run state.
  mode.close();
  return 0;
}

// Saves the encoding and file name of every listed mode, plus the current mode, and restores them
// afterwards. Writers created locally in a test need no such care, but they share the
// write-failure flag and the noise shaping settings.
class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (OutputMode* mode : output_modes()) saved_.push_back({mode->encoding, mode->file_name});
    previous_ = current_output_or_null();
    // Samples are compared with plainly shifted and clipped values, so shaping left over from
    // elsewhere must not be active.
    noise_shaping() = NoiseShaping{};
    run_state().output_write_failed = 0;
  }
  void TearDown() override { restore_modes(); }
  // Also called between the cases of one test, because format letters edit the shared mode.
  // Without it the mono of "wM8" would carry over into "wU", which expects two channels.
  void restore_modes() {
    size_t i = 0;
    for (OutputMode* mode : output_modes()) {
      mode->encoding = saved_[i].encoding;
      mode->file_name = saved_[i].file_name;
      ++i;
    }
    set_current_output(previous_);
    run_state().output_write_failed = 0;
  }
  struct Saved {
    int32_t encoding;
    std::string file_name;
  };
  // Matched to output_modes() by position alone, so the list must keep its order and length during
  // a test.
  std::vector<Saved> saved_;
  OutputMode* previous_ = nullptr;
  testing::TempDir dir_{"output"};
  // Collects messages for the whole test; a test that counts them in two stages has to clear it in
  // between.
  testing::ScopedCapture capture_;
};

// Selects how decoded samples are compared: exactly at 16 bits, exactly at the upper 8 bits, or
// within a tolerance for the logarithmic laws.
enum class Kind { Linear16, Linear8, Law };

// Every writer and format: the file read back by sox (and, for files with a header,
// described by soxi) holds what was written.
TEST_F(FileWriterTest, IndependentReadersAgree) {
  struct Case {
    const char* select;
    // Not a setting: this is the rate the mode is expected to have by itself, since the test never
    // assigns one.
    int32_t rate;
    // Must agree with what the letters select. It shapes the mix, while render divides the mix by
    // the mode's own count, so a mismatch shows up as a wrong number of frames.
    int32_t channels;
    const char* soxi_encoding;  // nullptr: raw, read with raw_format
    int32_t bits;
    Kind kind;
    const char* raw_format;
  } cases[] = {
      {"w", 22050, 2, "Signed Integer PCM", 16, Kind::Linear16, nullptr},
      {"wM8", 22050, 1, "Unsigned Integer PCM", 8, Kind::Linear8, nullptr},
      {"wU", 22050, 2, "u-law", 8, Kind::Law, nullptr},
      {"wA", 22050, 2, "A-law", 8, Kind::Law, nullptr},
      {"u", 8000, 1, "u-law", 8, Kind::Law, nullptr},
      {"uA", 8000, 1, "A-law", 8, Kind::Law, nullptr},
      {"u1", 8000, 1, "Signed Integer PCM", 16, Kind::Linear16, nullptr},
      {"uS1x", 8000, 2, "Signed Integer PCM", 16, Kind::Linear16, nullptr},
      {"ul8", 8000, 1, "Signed Integer PCM", 8, Kind::Linear8, nullptr},
      {"a", 44100, 2, "Signed Integer PCM", 16, Kind::Linear16, nullptr},
      {"a1x", 44100, 2, "Signed Integer PCM", 16, Kind::Linear16, nullptr},
      {"aM8", 44100, 1, "Signed Integer PCM", 8, Kind::Linear8, nullptr},
      {"aU", 44100, 2, "Signed Integer PCM", 8, Kind::Linear8, nullptr},  // AIFF has no laws
      {"r", 22050, 2, nullptr, 16, Kind::Linear16, "-e signed -b 16 -L"},
      {"r1u", 22050, 2, nullptr, 16, Kind::Linear16, "-e unsigned -b 16 -L"},
      {"r1sx", 22050, 2, nullptr, 16, Kind::Linear16, "-e signed -b 16 -B"},
      {"r1ux", 22050, 2, nullptr, 16, Kind::Linear16, "-e unsigned -b 16 -B"},
      {"r8", 22050, 2, nullptr, 8, Kind::Linear8, "-e signed -b 8"},
      {"rM8u", 22050, 1, nullptr, 8, Kind::Linear8, "-e unsigned -b 8"},
      {"r8x", 22050, 2, nullptr, 8, Kind::Linear8, "-e signed -b 8"},
      {"rU", 22050, 2, nullptr, 8, Kind::Law, "-e u-law -b 8"},
      {"rA1", 22050, 2, nullptr, 16, Kind::Linear16, "-e signed -b 16 -L"},
  };
  // More than one block of 4096, so the seam between two output calls is covered too.
  constexpr int32_t kFrames = 5000;
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    restore_modes();
    ASSERT_EQ(select_output_mode(c.select), 0);
    OutputMode& mode = current_output();
    const std::string file = dir_.file("out" + std::to_string(index++));
    // Set after selecting, because restore_modes has just put the default name back, and before
    // render opens the file.
    mode.file_name = file;
    const std::vector<int32_t> mix = test_signal(kFrames, c.channels);
    ASSERT_EQ(render(mode, mix), 0);

    std::string input = file;
    if (c.soxi_encoding != nullptr) {
      EXPECT_EQ(testing::command_output("soxi -r " + file), std::to_string(c.rate));
      EXPECT_EQ(testing::command_output("soxi -c " + file), std::to_string(c.channels));
      EXPECT_EQ(testing::command_output("soxi -s " + file), std::to_string(kFrames));
      EXPECT_EQ(testing::command_output("soxi -e " + file), c.soxi_encoding);
      EXPECT_EQ(testing::command_output("soxi -b " + file), std::to_string(c.bits));
    } else {
      // Without a header the size is all that can be checked directly: 5000 frames of 2 channels
      // at 16 bits make 20000 bytes.
      EXPECT_EQ(read_file(file).size(), static_cast<size_t>(kFrames * c.channels * c.bits / 8));
      input = "-t raw -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " +
              c.raw_format + " " + file;
    }
    const std::string decoded_file = file + ".s16";
    // Whatever the format, sox turns it into signed 16-bit little-endian. The -D switch turns off
    // dither, which would add noise and break the exact comparisons.
    ASSERT_EQ(testing::run_command("sox -D " + input + " -t raw -e signed -b 16 -L " + decoded_file), 0);
    const std::vector<uint8_t> decoded = read_file(decoded_file);
    ASSERT_EQ(decoded.size(), mix.size() * 2);
    for (size_t i = 0; i < mix.size(); ++i) {
      // The cast restores the sign: bytes 00 80 combine to 0x8000, which becomes -32768.
      const int32_t d = static_cast<int16_t>(decoded[2 * i] | (decoded[2 * i + 1] << 8));
      const int32_t s16 = std::clamp(mix[i] >> 13, -32768, 32767);
      switch (c.kind) {
        case Kind::Linear16: ASSERT_EQ(d, s16) << i; break;
        // An 8-bit sample comes back with a zero low byte, so full scale is 127 * 256 = 32512, not
        // 32767.
        case Kind::Linear8: ASSERT_EQ(d, std::clamp(mix[i] >> 21, -128, 127) * 256) << i; break;
        // Law steps widen with the level, so the allowance does too: 32 near silence, 1032 at a
        // level of 16000.
        case Kind::Law: ASSERT_LE(std::abs(d - s16), 32 + std::abs(s16) / 16) << i; break;
      }
    }
  }
}

// One second of 16-bit stereo is 22050 * 4 = 88200 bytes, stored low byte first as 88580100. The
// length near the start is 36 more, 88236, or ac580100.
TEST_F(FileWriterTest, WaveHeaderOfOneSecond) {
  WavWriter wav;
  wav.file_name = dir_.file("second.wav");
  ASSERT_EQ(render(wav, std::vector<int32_t>(2 * 22050, 0)), 0);
  const std::vector<uint8_t> file = read_file(wav.file_name);
  ASSERT_EQ(file.size(), 44u + 88200u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44),
            hex("52494646 ac580100 57415645 666d7420 10000000 0100 0200 22560000 88580100 0400 1000"
                "64617461 88580100"));
}

// Opening drops the signed flag from the mode's own encoding, and silence becomes 0x80 instead of
// 0. With 100 one-byte samples the lengths are 100 (0x64) and 136 (0x88).
TEST_F(FileWriterTest, EightBitMonoWaveIsUnsigned) {
  WavWriter wav;
  wav.file_name = dir_.file("quiet.wav");
  wav.encoding = ENC_MONO | ENC_SIGNED;  // 8-bit; WAVE makes it unsigned
  ASSERT_EQ(render(wav, std::vector<int32_t>(100, 0)), 0);
  EXPECT_EQ(wav.encoding, ENC_MONO);
  const std::vector<uint8_t> file = read_file(wav.file_name);
  ASSERT_EQ(file.size(), 144u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44),
            hex("52494646 88000000 57415645 666d7420 10000000 0100 0100 22560000 22560000 0100 0800"
                "64617461 64000000"));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), std::vector<uint8_t>(100, 0x80));
}

// The 2000 samples are 1000 stereo frames, and the header must say 1000 (0x3e8). Its lengths are
// big-endian: 4046 (0xfce) is the whole file less 8 bytes, and 4008 (0xfa8) is the 4000 data bytes
// plus 8.
TEST_F(FileWriterTest, AiffHeaderCountsFrames) {
  AiffWriter aiff;
  aiff.file_name = dir_.file("frames.aiff");
  ASSERT_EQ(render(aiff, std::vector<int32_t>(2 * 1000, 0)), 0);
  const std::vector<uint8_t> file = read_file(aiff.file_name);
  ASSERT_EQ(file.size(), 54u + 4000u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 54),
            hex("464f524d 00000fce 41494646 434f4d4d 00000012 0002 000003e8 0010 400eac44000000000000"
                "53534e44 00000fa8 00000000 00000000"));
}

// Halving the rate lowers the exponent by one and leaves the mantissa alone, hence 400e and 400d
// before the same ac44.
TEST_F(FileWriterTest, AiffRateIsExactExtendedPrecision) {
  auto bytes = [](uint32_t rate) {
    const auto field = extended_rate(rate);
    return std::vector<uint8_t>(field.begin(), field.end());
  };
  EXPECT_EQ(bytes(44100), hex("400eac44000000000000"));
  EXPECT_EQ(bytes(22050), hex("400dac44000000000000"));
  // Only a long double with a 64-bit mantissa has this layout; elsewhere the two fixed values
  // above are the whole test.
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    // The machine's own 80-bit format (little-endian) as the reference.
    for (uint32_t rate = 4000; rate <= 65000; ++rate) {
      long double value = rate;
      unsigned char native[sizeof(long double)];
      std::memcpy(native, &value, sizeof value);
      const auto ours = extended_rate(rate);
      // The file field is big-endian, so byte 0 is compared with native byte 9. Bytes of the long
      // double past the tenth are padding and are not looked at.
      for (int i = 0; i < 10; ++i) ASSERT_EQ(ours[i], native[9 - i]) << rate;
    }
  }
}

// The annotation repeats the name as given, so the test works inside the temporary directory to
// use the short default. Its 9 letters follow 24 fixed bytes without a terminator, which puts the
// data at 33 (0x21).
TEST_F(FileWriterTest, SunAnnotationIsTheFileName) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().string().c_str()), 0);
  AuWriter au;  // default name "output.au"
  const int32_t result = render(au, std::vector<int32_t>(8000, 0));
  const std::vector<uint8_t> file = read_file("output.au");
  // Go back before checking the result, or a failure would leave later tests in the temporary
  // directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(file.size(), 33u + 8000u);
  std::vector<uint8_t> header = hex("2e736e64 00000021 00001f40 00000001 00001f40 00000001");
  header.insert(header.end(), {'o', 'u', 't', 'p', 'u', 't', '.', 'a', 'u'});
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 33), header);
  EXPECT_EQ(file[33], 0xFF);  // mu-law silence
}

// Standard output: fd 1 goes to a file for the test; nothing is patched or closed.
TEST_F(FileWriterTest, StandardOutputKeepsUnknownLengths) {
  const std::string path = dir_.file("stdout.bin");
  // Text still buffered by stdio would otherwise land in the redirected file ahead of the audio.
  std::fflush(stdout);
  const int saved = dup(1);
  // A regular file can seek, so lengths left at ffffffff show that the name "-" alone keeps the
  // writer from patching.
  const int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(target, 0);
  dup2(target, 1);
  ::close(target);
  WavWriter wav;
  wav.file_name = "-";
  AuWriter au;
  au.file_name = "-";
  const int32_t wav_result = render(wav, std::vector<int32_t>(2 * 10, 0));
  const int32_t au_result = render(au, std::vector<int32_t>(4, 0));
  // Has to be asked before descriptor 1 is restored, since dup2 would hide a close.
  const bool stdout_still_open = fcntl(1, F_GETFD) != -1;
  dup2(saved, 1);
  ::close(saved);
  ASSERT_EQ(wav_result, 0);
  ASSERT_EQ(au_result, 0);
  EXPECT_TRUE(stdout_still_open);
  const std::vector<uint8_t> bytes = read_file(path);
  // Both streams follow each other in one file: a 44-byte header and 10 stereo frames of 4 bytes,
  // then from offset 84 a 24-byte header and 4 one-byte samples.
  ASSERT_EQ(bytes.size(), 44u + 40u + 24u + 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8), hex("ffffffff"));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 44), hex("ffffffff"));
  // Sun audio on standard output: no annotation, data at 24, size unknown.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 84, bytes.begin() + 96), hex("2e736e64 00000018 ffffffff"));
}

TEST_F(FileWriterTest, OpenFailureIsReported) {
  WavWriter wav;
  wav.file_name = dir_.file("missing/out.wav");
  EXPECT_EQ(wav.open(), -1);
  EXPECT_EQ(wav.fd, -1);
  ASSERT_EQ(capture_->messages.size(), 1u);
  EXPECT_EQ(capture_->messages[0].kind, MessageKind::Error);
  EXPECT_EQ(capture_->messages[0].text, wav.file_name + ": No such file or directory");
  wav.close();  // a mode that is not open
  // Failing to create the file is not a write failure, so the flag stays clear, unlike with
  // /dev/full below.
  EXPECT_EQ(run_state().output_write_failed, 0);
}

// A full device: the header cannot be written, so open fails; without a header the
// first data block fails, reported once, and nothing more is written or counted.
TEST_F(FileWriterTest, FullDeviceIsReportedOnce) {
  WavWriter wav;
  wav.file_name = "/dev/full";
  EXPECT_EQ(wav.open(), -1);
  EXPECT_EQ(wav.fd, -1);
  EXPECT_TRUE(capture_->saw("/dev/full: No space left on device"));
  EXPECT_EQ(run_state().output_write_failed, 1);

  // The error from the WAV attempt must not count towards the single message expected from the raw
  // writer.
  capture_->clear();
  RawWriter raw;
  raw.file_name = "/dev/full";
  // With no header to write, open succeeds and the error can only appear in the first output call.
  ASSERT_EQ(raw.open(), 0);
  for (int i = 0; i < 3; ++i) {
    std::vector<int32_t> mix(2 * 256, 1 << 20);
    raw.output(mix.data(), 256);
  }
  raw.close();
  EXPECT_EQ(capture_->messages.size(), 1u);
  EXPECT_EQ(raw.data_bytes(), 0u);
  EXPECT_TRUE(raw.write_failed());
}

// A disk that fills up in the middle of the data (a file-size limit stands in for it):
// the short write is completed as far as it goes, the error reported once, and the
// patched header tells exactly the bytes that reached the file.
TEST_F(FileWriterTest, DiskFullInTheMiddleKeepsTheHeaderTrue) {
  // Passing the size limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with EFBIG instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  // Room for the 44-byte header and 1000 data bytes. Only the soft limit is lowered, so it can be
  // raised again afterwards.
  limited.rlim_cur = 44 + 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  WavWriter wav;
  wav.file_name = dir_.file("full.wav");
  const int32_t result = wav.open();
  std::vector<int32_t> block = test_signal(4096, 2);
  const std::vector<int32_t> original = block;
  if (result == 0) {
    // The block is 4096 * 4 = 16384 bytes, of which 1000 fit; the second block must add neither
    // data nor another message.
    wav.output(block.data(), 4096);
    std::vector<int32_t> more = test_signal(4096, 2);
    wav.output(more.data(), 4096);
  }
  const uint64_t counted = wav.data_bytes();
  // Closing under the limit still works, because the patched fields lie inside the part already
  // written.
  wav.close();
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_EQ(result, 0);
  EXPECT_EQ(counted, 1000u);
  ASSERT_EQ(capture_->messages.size(), 1u);
  EXPECT_EQ(capture_->messages[0].text, wav.file_name + ": File too large");
  EXPECT_EQ(run_state().output_write_failed, 1);
  const std::vector<uint8_t> file = read_file(wav.file_name);
  ASSERT_EQ(file.size(), 1044u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4, file.begin() + 8), hex("0c040000"));  // 1036
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.begin() + 44), hex("e8030000"));
  // 1000 bytes at 4 per stereo frame are 250 frames, or the 500 samples compared below.
  EXPECT_EQ(testing::command_output("soxi -s " + wav.file_name), "250");
  for (size_t i = 0; i < 500; ++i) {  // the samples that made it are the right ones
    const int32_t s = static_cast<int16_t>(file[44 + 2 * i] | (file[45 + 2 * i] << 8));
    ASSERT_EQ(s, std::clamp(original[i] >> 13, -32768, 32767)) << i;
  }
}

// A reader that closes the pipe: with SIGPIPE ignored (as the program does) the write
// fails with EPIPE, reported once; standard output is left alone.
TEST_F(FileWriterTest, ClosedPipeStopsTheWriting) {
  const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(pipe_fds[1], 1);
  ::close(pipe_fds[1]);

  WavWriter wav;
  wav.file_name = "-";
  // The reader must still be there at this point. The pipe buffers the header without anyone
  // reading it, so open succeeds and the failure falls to the data.
  const int32_t result = wav.open();  // the header fits in the pipe
  ::close(pipe_fds[0]);               // the reader goes away
  for (int i = 0; i < 3; ++i) {
    std::vector<int32_t> mix(2 * 1024, 0);
    wav.output(mix.data(), 1024);
  }
  const uint64_t counted = wav.data_bytes();
  wav.close();
  dup2(saved, 1);
  ::close(saved);
  std::signal(SIGPIPE, previous_handler);

  ASSERT_EQ(result, 0);
  // Header bytes are not counted as data, so the count is 0 although the header went out.
  EXPECT_EQ(counted, 0u);
  ASSERT_EQ(capture_->messages.size(), 1u);
  EXPECT_EQ(capture_->messages[0].text, "-: Broken pipe");
  EXPECT_EQ(run_state().output_write_failed, 1);
  EXPECT_TRUE(wav.write_failed());
}

// A sum that does not fit in 32 bits becomes 0xFFFFFFFF instead of wrapping. The second row just
// fits; the third is one larger and would wrap to 0.
TEST(LengthField, SixtyFourBitCountsSaturate) {
  struct Case {
    uint64_t bytes;
    uint64_t plus;
    uint32_t field;
  } cases[] = {
      {88200, 36, 88236},
      {0xFFFFFFFFull - 36, 36, 0xFFFFFFFFu},
      {0xFFFFFFFFull - 35, 36, 0xFFFFFFFFu},
      {0x100000000ull, 0, 0xFFFFFFFFu},
      {3ull << 31, 8, 0xFFFFFFFFu},  // past 2^31: no sign trouble
  };
  for (const Case& c : cases) EXPECT_EQ(length_field(c.bytes, c.plus), c.field) << c.bytes;
}

}  // namespace
}  // namespace melvanor::output
