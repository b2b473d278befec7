// FLAC output through the real program: a render decodes (with libFLAC, its MD5 sum
// checked) to exactly the samples of the same render as WAVE, in 16-bit stereo and in
// 8-bit mono; a file gets its length and a seek table whose unreached points are
// placeholders; standard output gets a valid stream; write errors end the run with 2.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WaveFile.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;

struct Decoded {
  bool ok = false;  // decoded to the end with a matching MD5 sum (when it has one)
  uint32_t rate = 0, channels = 0, bits = 0;
  uint64_t total_samples = 0;
  std::vector<FLAC__StreamMetadata_SeekPoint> seek_points;
  std::vector<int32_t> samples;  // interleaved
};

FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* client) {
  auto& d = *static_cast<Decoded*>(client);
  for (uint32_t i = 0; i < frame->header.blocksize; ++i)
    for (uint32_t c = 0; c < frame->header.channels; ++c) d.samples.push_back(buffer[c][i]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
  auto& d = *static_cast<Decoded*>(client);
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
    d.rate = block->data.stream_info.sample_rate;
    d.channels = block->data.stream_info.channels;
    d.bits = block->data.stream_info.bits_per_sample;
    d.total_samples = block->data.stream_info.total_samples;
  } else if (block->type == FLAC__METADATA_TYPE_SEEKTABLE) {
    const auto& t = block->data.seek_table;
    d.seek_points.assign(t.points, t.points + t.num_points);
  }
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<Decoded*>(client)->ok = false;
}

Decoded decode(const fs::path& path) {
  Decoded d;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_SEEKTABLE);
  if (FLAC__stream_decoder_init_file(decoder, path.c_str(), on_frame, on_metadata, on_error, &d) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    d.ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
    d.ok = FLAC__stream_decoder_finish(decoder) != 0 && d.ok;
  }
  FLAC__stream_decoder_delete(decoder);
  return d;
}

// Four bars of a piano melody over bass and drums, with the default instruments.
std::vector<uint8_t> song() {
  SmfBuilder smf(0, 480);
  auto& t = smf.track();
  t.tempo(0, 500000).program(0, 0, 0).program(0, 1, 33);
  for (int bar = 0; bar < 4; ++bar) {
    for (int beat = 0; beat < 4; ++beat) {
      const int key = 60 + (bar * 4 + beat) % 7 * 2;
      t.note_on(0, 0, key, 100).note_on(0, 1, 36 + bar, 90).note_on(0, 9, beat % 2 ? 38 : 36, 110);
      t.note_off(240, 0, key).note_off(0, 9, beat % 2 ? 38 : 36).note_off(240, 1, 36 + bar);
    }
  }
  t.end_of_track(480);
  return smf.bytes();
}

class FlacOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> bytes = song();
    std::ofstream(dir_ / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  // Runs the program with its default configuration and no personal one; standard
  // output goes to `out` (or the log), standard error to the log. The exit status.
  int run(const std::vector<std::string>& args, const fs::path& out = {}) {
    ProgramRun run(MELVANOR_BINARY, args);
    run.home = dir_.path();
    if (out.empty()) {
      run.error_to_output = true;
    } else {
      run.output_file = out;
    }
    const ProgramResult r = run_program(run);
    log_ = out.empty() ? r.out : r.err;
    return r.exit_code;
  }

  TempDir dir_{"flac"};
  std::string log_;
};

TEST_F(FlacOutputTest, DecodesToTheSamplesOfTheWaveRender) {
  struct Case {
    const char* format;  // after the mode letter
    const char* rate;
    uint32_t channels, bits, expected_rate;
  };
  const Case cases[] = {{"", "44100", 2, 16, 44100}, {"M8", "22050", 1, 8, 22050}, {"M", "11025", 1, 16, 11025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " at " + c.rate);
    ASSERT_EQ(run({"-s", c.rate, std::string("-Ow") + c.format, "-o", at("song.wav"), at("song.mid")}), 0);
    ASSERT_EQ(run({"-s", c.rate, std::string("-Of") + c.format, "-o", at("song.flac"), at("song.mid")}), 0);
    const std::vector<int32_t> wave = WaveFile::read(dir_ / "song.wav").samples();
    const Decoded flac = decode(dir_ / "song.flac");
    EXPECT_TRUE(flac.ok);
    EXPECT_EQ(flac.rate, c.expected_rate);
    EXPECT_EQ(flac.channels, c.channels);
    EXPECT_EQ(flac.bits, c.bits);
    EXPECT_EQ(flac.total_samples, wave.size() / c.channels);
    ASSERT_GT(wave.size(), 10000u);
    EXPECT_TRUE(flac.samples == wave);

    // Seek points every ten seconds of audio: the first at sample 0 holds a frame, every
    // point past the end is a placeholder.
    ASSERT_FALSE(flac.seek_points.empty());
    EXPECT_EQ(flac.seek_points[0].sample_number, 0u);
    EXPECT_GT(flac.seek_points[0].frame_samples, 0u);
    for (const auto& point : flac.seek_points) {
      if (point.sample_number >= flac.total_samples) {
        EXPECT_EQ(point.sample_number, FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER);
      }
    }
  }
}

TEST_F(FlacOutputTest, StandardOutputGetsAValidStreamWithoutLength) {
  ASSERT_EQ(run({"-s", "32000", "-Ow", "-o", at("song.wav"), at("song.mid")}), 0);
  ASSERT_EQ(run({"-s", "32000", "-Of", "-o", "-", at("song.mid")}, dir_ / "piped.flac"), 0);
  const Decoded flac = decode(dir_ / "piped.flac");
  EXPECT_TRUE(flac.ok);
  EXPECT_EQ(flac.total_samples, 0u);  // unknown: nothing is patched in a pipe
  EXPECT_TRUE(flac.samples == WaveFile::read(dir_ / "song.wav").samples());
}

TEST_F(FlacOutputTest, FailuresEndTheRunWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-Of", "-o", "/dev/full"}, "/dev/full: No space left on device"},
      {{"-OfU", "-o", at("u.flac")}, "FLAC files hold linear samples only, not mu-law"},
      {{"-OfA", "-o", at("a.flac")}, "FLAC files hold linear samples only, not A-law"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.push_back(at("song.mid"));
    EXPECT_EQ(run(args), 2);
    const std::string& text = log_;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Reported once, however many blocks failed.
    EXPECT_EQ(text.find(c.message), text.rfind(c.message)) << text;
  }
}

TEST_F(FlacOutputTest, AReaderThatLeavesEndsTheRunWithOneMessage) {
  // The encoder's thread meets the closed pipe; the message still comes once, from the
  // program's main thread, and the run ends with status 2.
  const std::string command = "HOME=" + dir_.path().string() + " " + MELVANOR_BINARY + " -Of -s 44100 -o - " +
                              at("song.mid") + " 2>" + at("err.txt") + " | head -c 1000 >/dev/null; exit ${PIPESTATUS[0]}";
  const int status = std::system(("bash -c '" + command + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string text = file_text(dir_ / "err.txt");
  const std::string expected = "-: Broken pipe";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.find(expected), text.rfind(expected)) << text;
}

}  // namespace
}  // namespace melvanor::testing
