// The real program plays modules built here with their own looped sine samples: every
// note starts at its row (6 ticks of 20 ms, 3 after a speed change, the next pattern's
// row after a break) and sounds at the pitch of its period, fine pitch and tone
// portamento included; the six- and eight-channel layouts play on all their channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ModuleWriter.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/WaveFile.h"

namespace melvanor::testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 44100;
constexpr int32_t kTick = kRate / 50;  // 125 beats a minute, 24 ticks a beat
constexpr int kSinePeriod = 32;        // points of the samples' sine

// The pitch of a period's note plus its fine part: 8363.375 points a second at note 60.
double sine_frequency(double note) { return 8363.375 * std::pow(2.0, (note - 60) / 12) / kSinePeriod; }

// A sample of whole sine periods, looped over all of them.
ModuleSampleSpec sine_sample(const char* name) {
  ModuleSampleSpec s = module_sample(name, module_sine(kSinePeriod, 8));
  s.loop_start_words = 0;
  s.loop_length_words = static_cast<uint16_t>(s.data.size() / 2);
  return s;
}

struct Note {
  int tick;      // where it starts
  int length;    // ticks it sounds
  double pitch;  // note number with its fine part
  int settle = 0;  // ticks before it reaches that pitch
};

class ModulePlaybackTest : public ::testing::Test {
 protected:
  // A copy of the program with an empty configuration beside it: a module needs none.
  static void SetUpTestSuite() {
    dir_ = new TempDir("e2e-module");
    copy_program(MELVANOR_BINARY, dir_->path());
  }
  static void TearDownTestSuite() { delete dir_; }

  // At 44100 Hz; both output streams go to the log. The exit status.
  static int run(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-s", "44100"};
    words.insert(words.end(), args.begin(), args.end());
    ProgramRun run(*dir_ / "bin" / "melvanor", words);
    run.home = dir_->path();
    run.error_to_output = true;
    const ProgramResult r = run_program(run);
    log_ = r.out;
    return r.exit_code;
  }
  static std::string log_text() { return log_; }

  static WaveFile render(const ModuleSpec& module, const std::string& name) {
    const std::vector<uint8_t> bytes = build_module(module);
    const std::string song = dir_->write(name + ".mod", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(run({"-Ow1S", "-o", dir_->file(name + ".wav"), song}), 0) << log_text();
    return WaveFile::read(*dir_ / (name + ".wav"));
  }

  // Each note starts where expected, within one control period, and sounds at its
  // pitch (measured away from its edges).
  static void expect_notes(const WaveFile& a, const std::vector<Note>& notes) {
    const std::vector<size_t> found = a.onsets();
    ASSERT_EQ(found.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
      SCOPED_TRACE("note " + std::to_string(i));
      EXPECT_NEAR(static_cast<double>(found[i]), static_cast<double>(notes[i].tick * kTick), kRate / 1000);
      const size_t from = found[i] + static_cast<size_t>(notes[i].settle * kTick) + 300;
      const size_t to = found[i] + static_cast<size_t>(notes[i].length * kTick) - 300;
      const double expected = sine_frequency(notes[i].pitch);
      EXPECT_NEAR(a.frame_frequency(from, to), expected, 0.003 * expected);
    }
  }

  static TempDir* dir_;
  static inline std::string log_;  // what the last run printed
};

TempDir* ModulePlaybackTest::dir_ = nullptr;

TEST_F(ModulePlaybackTest, NotesPlayAtTheirRowsAndPitches) {
  ModuleSpec m;
  m.title = "e2e module";
  m.samples = {sine_sample("low sine"), sine_sample("high sine")};
  m.orders = {0, 1};
  ModulePattern& p = m.pattern(0);
  p.cell(0, 0) = {428, 1};            // note 60
  p.cell(4, 0) = {0, 0, 12, 0};       // volume 0: silence
  p.cell(8, 1) = {214, 2};            // note 72
  p.cell(12, 1) = {0, 0, 12, 0};
  p.cell(16, 2) = {1700, 1};          // note 36 and 32/256 of a semitone
  p.cell(20, 2) = {0, 0, 12, 0};
  p.cell(24, 3) = {254, 2, 15, 3};    // note 69; rows of 3 ticks from here
  p.cell(28, 3) = {0, 0, 12, 0};
  p.cell(32, 0) = {339, 1, 13, 0x10};  // note 64, then row 10 of the next pattern
  ModulePattern& q = m.pattern(1);
  q.cell(10, 0) = {0, 0, 12, 0};
  q.cell(14, 1) = {381, 2, 12, 0x40};  // note 62 at full volume
  q.cell(18, 1) = {0, 0, 12, 0};
  q.cell(24, 0) = {428, 1};            // note 60, then a glide up an octave
  q.cell(25, 0) = {214, 0, 3, 32};     // by 32 a tick: 3 rows of 3 ticks
  q.cell(26, 0) = {0, 0, 3, 0};
  q.cell(27, 0) = {0, 0, 3, 0};
  q.cell(34, 0) = {0, 0, 12, 0};
  const WaveFile a = render(m, "rows");
  ASSERT_EQ(a.rate, kRate);
  ASSERT_EQ(a.channels, 2);
  // Row 24 starts at tick 144; rows 28 and 32 follow at 156 and 168; row 32 lasts up
  // to 171, where row 10 of the next pattern begins. The glide sounds note 72 from
  // row 28 of that pattern (tick 225) on, a bend of 12 semitones.
  expect_notes(a, {{0, 24, 60}, {48, 24, 72}, {96, 24, 36 + 32 / 256.0}, {144, 12, 69}, {168, 3, 64},
                   {183, 12, 62}, {213, 30, 72, 12}});
  EXPECT_EQ(log_text().find("Strange"), std::string::npos) << log_text();
}

TEST_F(ModulePlaybackTest, SixAndEightChannelModulesUseEveryChannel) {
  for (const auto& [signature, channels] : {std::pair{"6CHN", 6}, std::pair{"8CHN", 8}}) {
    SCOPED_TRACE(signature);
    ModuleSpec m;
    m.signature = signature;
    m.channels = channels;
    m.samples = {sine_sample("sine")};
    // Channel c plays note 60 + 2c in rows 4c .. 4c + 2.
    static constexpr int kPeriods[] = {428, 381, 339, 302, 269, 240, 214, 190};
    std::vector<Note> notes;
    for (int c = 0; c < channels; ++c) {
      m.pattern(0).cell(4 * c, c) = {kPeriods[c], 1};
      m.pattern(0).cell(4 * c + 2, c) = {0, 0, 12, 0};
      notes.push_back({24 * c, 12, 60.0 + 2 * c});
    }
    expect_notes(render(m, signature), notes);
  }
}

}  // namespace
}  // namespace melvanor::testing
