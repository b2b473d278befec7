// The real program writing songs with every file writer, into files, a closed pipe and a
// full device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "output/OutputTestSupport.h"

namespace melvanor::output {
namespace {

using testing::command_output;
using testing::read_file;

class WriterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    melvanor::testing::SmfBuilder song(0, 480);
    song.track().tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < 8; ++i) song.note_on(0, 0, 60 + i, 100).note_off(240, 0, 60 + i);
    ASSERT_TRUE(song.write(dir_.file("song.mid")));
  }
  // Runs the program in the test directory with `arguments` and the shell redirections
  // in `tail`; the program's exit status, its messages (both streams, unless standard
  // output carries audio) in `messages`.
  int melvanor(const std::string& arguments, std::string& messages,
               const std::string& tail = ">messages.txt 2>&1") {
    const std::string command = "cd " + dir_.path().string() + " && HOME=" + dir_.path().string() + " " + MELVANOR_BINARY +
                                " " + arguments + " " + tail + "; echo ${PIPESTATUS[0]} >code.txt";
    std::system(("bash -c '" + command + "'").c_str());
    messages = command_output("cat " + dir_.file("messages.txt"));
    return std::stoi(command_output("cat " + dir_.file("code.txt")));
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  testing::TempDir dir_{"output"};
};

// The same song through four writers at one rate decodes to the same samples.
TEST_F(WriterEndToEndTest, EveryWriterHoldsTheSameSong) {
  std::string err;
  struct Written {
    const char* mode;
    const char* file;
    const char* sox_input;  // format arguments for the raw file
  } writers[] = {
      {"w", "song.wav", ""},
      {"uS1", "song.au", ""},
      {"a", "song.aiff", ""},
      {"r", "song.raw", "-t raw -r 22050 -c 2 -e signed -b 16 -L "},
  };
  std::vector<uint8_t> reference;
  for (const Written& w : writers) {
    SCOPED_TRACE(w.mode);
    ASSERT_EQ(melvanor(std::string("-s 22050 -O") + w.mode + " -o " + w.file + " song.mid", err), 0) << err;
    const std::string file = dir_.file(w.file);
    if (*w.sox_input == '\0') {
      EXPECT_EQ(command_output("soxi -r " + file), "22050");
      EXPECT_EQ(command_output("soxi -c " + file), "2");
    }
    ASSERT_EQ(testing::run_command("sox -D " + std::string(w.sox_input) + file + " -t raw -e signed -b 16 -L -c 2 " +
                                   file + ".s16"),
              0);
    std::vector<uint8_t> decoded = read_file(file + ".s16");
    if (reference.empty()) {
      reference = decoded;
      EXPECT_GT(reference.size(), 88200u);  // more than a second of sound
      const std::vector<uint8_t> wav = read_file(file);
      EXPECT_EQ(wav.size(), 44 + reference.size());
    } else {
      EXPECT_EQ(decoded, reference);
    }
  }
}

// A reader that stops after 100 bytes: one message, the next song is not played, the
// run ends by itself with exit code 2 instead of being killed by SIGPIPE.
TEST_F(WriterEndToEndTest, ClosedPipeEndsTheRun) {
  std::string err;
  EXPECT_EQ(melvanor("-Ow -o - song.mid song.mid", err, "2>messages.txt | head -c 100 >/dev/null"), 2)
      << err;
  EXPECT_EQ(count(err, "-: Broken pipe"), 1) << err;
  EXPECT_EQ(count(err, "Playing"), 1) << err;
}

TEST_F(WriterEndToEndTest, FullDevice) {
  std::string err;
  EXPECT_EQ(melvanor("-Ow -o /dev/full song.mid", err), 2);
  EXPECT_EQ(count(err, "/dev/full: No space left on device"), 1) << err;
  EXPECT_EQ(count(err, "Couldn't open RIFF WAVE file (`w')"), 1) << err;
  // Raw has no header: the first block fails, once, and the run stops.
  EXPECT_EQ(melvanor("-Or -o /dev/full song.mid song.mid", err), 2);
  EXPECT_EQ(count(err, "/dev/full: No space left on device"), 1) << err;
  EXPECT_EQ(count(err, "Playing"), 1) << err;
}

}  // namespace
}  // namespace melvanor::output
