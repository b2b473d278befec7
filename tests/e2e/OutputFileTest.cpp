// The real program and its output file: closed standard descriptors do not end up in
// the audio file, an output file that is one of the songs is refused before anything
// is truncated, and a run that could play none of its songs fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Half a second of two notes (the default configuration's SoundFont plays them).
SmfBuilder short_song() {
  SmfBuilder song(0, 480);
  song.track().program(0, 0, 0).note_on(0, 0, 60, 100).note_on(0, 0, 64, 100).note_off(480, 0, 60).note_off(0, 0, 64);
  return song;
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(short_song().write(dir_.file("song.mid"))); }

  ProgramResult run(std::vector<std::string> args, void (*adjust)(ProgramRun&) = nullptr) const {
    ProgramRun run(MELVANOR_BINARY, std::move(args));
    run.home = dir_.path();
    run.directory = dir_.path();
    if (adjust != nullptr) adjust(run);
    return run_program(run);
  }

  TempDir dir_{"output-file"};
};

TEST_F(OutputFileTest, ClosedStandardDescriptorsDoNotLandInTheAudioFile) {
  ASSERT_EQ(run({"-Ow", "-o", "normal.wav", "song.mid"}).exit_code, 0);
  const std::string normal = file_bytes(dir_ / "normal.wav");
  ASSERT_GT(normal.size(), 44u);
  struct Case {
    const char* what;  // as a shell would write it
    void (*adjust)(ProgramRun&);
  };
  const Case cases[] = {
      {">&-", [](ProgramRun& r) { r.close_stdout = true; }},
      {"2>&-", [](ProgramRun& r) { r.close_stderr = true; }},
      {"<&-", [](ProgramRun& r) { r.close_stdin = true; }},
      {"<&- >&- 2>&-", [](ProgramRun& r) { r.close_stdin = r.close_stdout = r.close_stderr = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "closed.wav");
    const ProgramResult r = run({"-Ow", "-o", "closed.wav", "song.mid"}, c.adjust);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(file_bytes(dir_ / "closed.wav"), normal);
  }
}

TEST_F(OutputFileTest, AnOutputFileThatIsOneOfTheSongsIsRefused) {
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(dir_ / "song.mid", dir_ / "link.mid");
  const std::string song = file_bytes(dir_ / "song.mid");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* output;  // as the message names it
  };
  const Case cases[] = {
      {"the same path", {"-Ow", "-o", "song.mid", "song.mid"}, "song.mid"},
      {"a second path", {"-Ow", "-o", "sub/../song.mid", "other.mid", "song.mid"}, "sub/../song.mid"},
      {"a symbolic link", {"-Ou", "-o", "link.mid", "song.mid"}, "link.mid"},
      {"a link named as the song", {"-Or", "-o", "song.mid", "link.mid"}, "song.mid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    const std::string refusal = std::string("Output file ") + c.output + " is the song ";
    EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    EXPECT_EQ(file_bytes(dir_ / "song.mid"), song) << "the song is untouched";
  }
  // Another file beside it is written as always.
  const ProgramResult r = run({"-Ow", "-o", "sub/song.wav", "song.mid"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(fs::file_size(dir_ / "sub" / "song.wav"), 44u);
}

TEST_F(OutputFileTest, ARunThatPlayedNoSongFails) {
  std::ofstream(dir_ / "text.mid") << "not a song at all";
  ASSERT_TRUE(SmfBuilder(0, 480).header_division(0).write(dir_.file("corrupt.mid")));
  struct Case {
    std::vector<std::string> songs;
    int exit_code;
    std::vector<std::string> messages;  // each still shown
  };
  const Case cases[] = {
      {{"missing.mid"}, 1, {"missing.mid: No such file or directory"}},
      {{"text.mid", "corrupt.mid"}, 1, {"text.mid: Not a MIDI file!", "corrupt.mid: Corrupt MIDI file."}},
      {{"dir:.#*.kar"}, 1, {}},  // a member pattern that no file matches
      {{"missing.mid", "song.mid", "text.mid"}, 0, {"missing.mid: No such file or directory", "text.mid: Not a MIDI file!"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-Ow", "-o", "out.wav"};
    args.insert(args.end(), c.songs.begin(), c.songs.end());
    SCOPED_TRACE(args.back());
    const ProgramResult r = run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& m : c.messages) EXPECT_NE((r.out + r.err).find(m), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace melvanor::testing
