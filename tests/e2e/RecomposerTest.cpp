// The real program on Recomposer songs built here: the event listing of an RCP and a
// G36 song, their notes' onsets in a WAVE render with a pure-tone patch, and the
// converter path with the stand-in converter library found through LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/PatchWriter.h"
#include "fixtures/RecomposerWriter.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WaveFile.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;
namespace Rcp = RcpCommand;

constexpr int32_t kRate = 44100;
constexpr int32_t kControlPeriod = kRate / 1000;

class RecomposerProgramTest : public ::testing::Test {
 protected:
  // A copy of the program with an empty configuration beside it and a pure tone of
  // 441 Hz (100 samples a period) as programs 0 and 5 of bank 0 and program 0 of bank 2.
  static void SetUpTestSuite() {
    dir_ = new TempDir("e2e-rcp");
    fs::create_directories(*dir_ / "home");
    copy_program(MELVANOR_BINARY, dir_->path());
    ASSERT_TRUE(write_file(path("tone.pat"), build_patch(PatchSpec{{looped_tone(20000, 10)}})));
    dir_->write("tones.cfg", "bank 0\n0 tone\n5 tone\nbank 2\n0 tone\n");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string& name) { return dir_->file(name); }

  // Runs the program with the tone configuration at 44100 Hz; `library_path` (when
  // given) becomes LD_LIBRARY_PATH. Both output streams go to the log; the exit status.
  static int run(const std::vector<std::string>& args, const std::string& library_path = "") {
    std::vector<std::string> words = {"-c", path("tones.cfg"), "-L", dir_->path().string(), "-s", "44100"};
    words.insert(words.end(), args.begin(), args.end());
    ProgramRun run(path("bin/melvanor"), words);
    run.home = path("home");
    if (!library_path.empty()) run.environment = {"LD_LIBRARY_PATH=" + library_path};
    run.error_to_output = true;
    const ProgramResult r = run_program(run);
    log_ = r.out;
    return r.exit_code;
  }
  static std::string log_text() { return log_; }
  // The lines of the event listing's report.
  static std::vector<std::string> report_lines() {
    std::vector<std::string> lines;
    std::istringstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Tonebank ", 0) == 0 || line.rfind("Drumset ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  static TempDir* dir_;
  static inline std::string log_;  // what the last run printed
};

TempDir* RecomposerProgramTest::dir_ = nullptr;

// RCP at 120 beats a minute and 48 ticks a beat: program 5, a note a beat with the
// middle one looped three times; drum notes at 0 s and, four beats on, at 2 s.
RecomposerWriter listed_rcp() {
  RecomposerWriter song(RcpGeneration::Older);
  song.title("Listed").tempo(120).time_base(48);
  song.track(0).event(Rcp::kProgramChange, 0, 5, 0).note(60, 48, 24, 100);
  song.event(Rcp::kLoopStart, 0, 0, 0).note(62, 48, 24, 100).event(Rcp::kLoopEnd, 3, 0, 0);
  song.track(9).note(36, 192, 24, 100).note(38, 48, 24, 100);
  return song;
}

// G36 at 150 beats a minute and 480 ticks a beat: bank 2 program 0 on channel 2, the
// first measure played again through a same-measure reference (at 0.4 s a beat the
// notes start at 0, 0.4 and 0.8 s).
RecomposerWriter listed_g36() {
  RecomposerWriter song(RcpGeneration::Newer);
  song.title("Listed too").tempo(150).time_base(480);
  song.track(1).event(Rcp::kBankProgram, 0, 0, 2);
  const int measure = song.next_offset();
  song.note(64, 480, 240, 100).event(Rcp::kMeasureEnd, 0, 0, 0).note(67, 480, 240, 100).same_measure(measure);
  return song;
}

TEST_F(RecomposerProgramTest, EventListingOfBothGenerations) {
  ASSERT_TRUE(listed_rcp().write(path("listed.rcp")));
  ASSERT_TRUE(listed_g36().write(path("listed.g36")));
  ASSERT_EQ(run({"-Ol", path("listed.rcp"), path("listed.g36")}), 0) << log_text();
  const std::vector<std::string> expected = {
      "Tonebank 0 5 (start at 0:00, 4 times note on)",
      "Tonebank 2 0 (start at 0:00, 3 times note on)",
      "Drumset 0 36 (start at 0:00, 1 times note on)",
      "Drumset 0 38 (start at 0:02, 1 times note on)",
  };
  EXPECT_EQ(report_lines(), expected) << log_text();
}

TEST_F(RecomposerProgramTest, NotesSoundAtTheirTimesInBothGenerations) {
  struct Case {
    const char* name;
    RecomposerWriter song;
    std::vector<double> seconds;
  } cases[] = {
      {"render.rcp", listed_rcp(), {0, 0.5, 1.0, 1.5}},
      {"render.g36", listed_g36(), {0, 0.4, 0.8}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.song.write(path(c.name)));
    const std::string wav = path(std::string(c.name) + ".wav");
    // Only the melodic track sounds: the drum channel is ignored.
    ASSERT_EQ(run({"-Ow1S", "-Q", "10", "-o", wav, path(c.name)}), 0) << log_text();
    // Frames where the sound begins after at least 2000 quiet frames.
    const std::vector<size_t> found = WaveFile::read(wav).onsets();
    ASSERT_EQ(found.size(), c.seconds.size()) << log_text();
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(found[i]), c.seconds[i] * kRate, kControlPeriod) << "note " << i;
    }
  }
}

TEST_F(RecomposerProgramTest, TheConverterLibraryIsUsedWhenTheLoaderFindsIt) {
  ASSERT_TRUE(listed_rcp().write(path("converted.rcp")));
  const std::string library_dir = fs::path(MELVANOR_FAKE_RCPCV).parent_path().string();
  // The stand-in library's file: program 10 + mode 2 for one note.
  ASSERT_EQ(run({"-wr", "-Ol", path("converted.rcp")}, library_dir), 0) << log_text();
  EXPECT_NE(log_text().find("Convert Completed."), std::string::npos) << log_text();
  EXPECT_EQ(report_lines(), std::vector<std::string>{"Tonebank 0 12 (start at 0:00, 1 times note on)"});
  // Not on the loader's paths (nor asked for): the song's own notes.
  for (const std::string option : {"-wr", "-wR"}) {
    ASSERT_EQ(run({option, "-Ol", path("converted.rcp")}, option == "-wR" ? library_dir : ""), 0)
        << log_text();
    EXPECT_EQ(log_text().find("Convert"), std::string::npos) << log_text();
    EXPECT_EQ(report_lines().size(), 3u) << log_text();
  }
}

}  // namespace
}  // namespace melvanor::testing
