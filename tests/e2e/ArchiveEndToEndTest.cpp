// The real program on songs and configurations inside archives made with the system's
// own tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/SmfBuilder.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace melvanor {
namespace {

using testing::SmfBuilder;

class ArchiveProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.mid", "B.MID", "sub/c.mid"}) {
      SmfBuilder song(0, 480);
      song.track().text(0, 3, std::string("Song ") + name).program(0, 0, 5).note_on(0, 0, 60, 100).note_off(480, 0, 60);
      std::filesystem::create_directories((dir_ / name).parent_path());
      ASSERT_TRUE(song.write(dir_.file(name)));
    }
  }
  // Runs the program in the scratch directory (HOME there too); what it printed (both
  // streams), its exit status in `status`.
  std::string run(const std::vector<std::string>& args, int& status) {
    testing::ProgramRun run(MELVANOR_BINARY, args);
    run.home = dir_.path();
    run.directory = dir_.path();
    run.error_to_output = true;
    const testing::ProgramResult r = testing::run_program(run);
    status = r.exit_code;
    return r.out;
  }
  void shell(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && (" + command + ") >/dev/null 2>&1").c_str()), 0)
        << command;
  }
  static std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
    return testing::lines_starting(out, {prefix});
  }

  testing::TempDir dir_{"archive-e2e"};
};

TEST_F(ArchiveProgram, ListsEverySongOfAZip) {
  shell("zip -q songs.zip a.mid B.MID sub/c.mid");
  int status = -1;
  const std::string out = run({"-Ol", "songs.zip#*.mid"}, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(lines_starting(out, "MIDI file: "),
            (std::vector<std::string>{"MIDI file: songs.zip#a.mid", "MIDI file: songs.zip#B.MID",
                                      "MIDI file: songs.zip#sub/c.mid"}))
      << out;
  // Each song was read: three program-5 notes in all.
  EXPECT_EQ(lines_starting(out, "Tonebank "), std::vector<std::string>{"Tonebank 0 5 (start at 0:00, 3 times note on)"})
      << out;
}

TEST_F(ArchiveProgram, SongsFromLhaAndDirectoriesAndMissingMembers) {
  shell("jlha c2 songs.lzh a.mid sub/c.mid");
  int status = -1;
  const std::string out = run({"-Ol", "songs.lzh#SUB/*", "sub/", "songs.lzh#none.mid"}, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(lines_starting(out, "MIDI file: "),
            (std::vector<std::string>{"MIDI file: songs.lzh#sub/c.mid", "MIDI file: sub/c.mid"}))
      << out;
  // A pattern that matches no member leaves nothing to play.
  EXPECT_EQ(out.find("none.mid"), std::string::npos) << out;
}

TEST_F(ArchiveProgram, AConfigurationInsideATarConfiguresTheRun) {
  std::ofstream(dir_ / "main.cfg") << "source kit.tar#extra.cfg\n";
  std::ofstream(dir_ / "extra.cfg") << "opt -Ol\n";
  shell("tar cf kit.tar main.cfg extra.cfg && rm main.cfg extra.cfg");
  int status = -1;
  // The configuration turns the listing mode on: without it the run would play on the
  // audio device.
  const std::string out = run({"-c", "kit.tar#main.cfg", "a.mid"}, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(lines_starting(out, "Tonebank "), std::vector<std::string>{"Tonebank 0 5 (start at 0:00, 1 times note on)"})
      << out;

  const std::string missing = run({"-c", "kit.tar#other.cfg", "a.mid"}, status);
  EXPECT_NE(status, 0) << missing;
  EXPECT_NE(missing.find("kit.tar#other.cfg"), std::string::npos) << missing;
}

}  // namespace
}  // namespace melvanor
