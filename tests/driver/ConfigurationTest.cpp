// The configuration reader: line syntax, every keyword with its messages, patch
// options, error counting, the source nesting limit, files and texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Memory.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "driver/Configuration.h"
#include "fixtures/SoundFontWriter.h"
#include "instruments/SoundFontBank.h"
#include "instruments/SoundFontReader.h"
#include "instruments/ToneBank.h"
#include "io/OpenFile.h"
#include "io/Url.h"
#include "support/CapturingInterface.h"

namespace melvanor::driver {
namespace {

using instruments::ProgramSlot;
using instruments::tone_bank;
using common::settings;

// Empties every slot of every bank and drum set, and their alternate assignments.
void clear_banks() {
  // Banks are created on demand, so a null here means there is nothing to empty.
  for (bool drum : {false, true}) {
    for (int32_t b = 0; b < instruments::kBanks; ++b) {
      instruments::ToneBank* bank = tone_bank(drum, b);
      if (bank == nullptr) continue;
      for (ProgramSlot& slot : bank->slots) {
        // The slot owns both texts. They must be freed before the slot is overwritten, or the
        // pointers are lost.
        common::guarded_free(slot.name);
        common::guarded_free(slot.comment);
        slot = ProgramSlot{};
      }
      // The parser takes writable words, hence the array instead of a literal. What it returns
      // replaces the bank's groups.
      char clear[] = "clear";
      char* items[] = {clear};
      bank->altAssign = instruments::parse_altassign(bank->altAssign, items, 1);
    }
  }
}

// Banks, progbase, settings and search path are global and outlive a test. The fixture resets them
// before and after each one, so no test depends on which ran earlier.
class ConfigurationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The driver registers these at start-up: files, then directories.
    io::register_url_kind(io::file_url_kind());
    io::register_url_kind(io::directory_url_kind());
  }

  void SetUp() override {
    clear_banks();
    instruments::progbase() = 0;
    settings() = common::RunSettings{};
    // mkdtemp writes the final name over the X characters, so it needs a string it can change.
    std::string pattern = (std::filesystem::temp_directory_path() / "melvanor-cfg-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The path may name the temporary directory, which is removed below.
    io::clear_search_path();
    clear_banks();
    instruments::progbase() = 0;
    settings() = common::RunSettings{};
    std::filesystem::remove_all(dir_);
  }

  // The 1 says that the first argument is the configuration text itself, not a file name. Messages
  // then call the source "(configuration)".
  int32_t load_text(const std::string& text) { return load_configuration(text.c_str(), 1); }

  // Binary mode keeps zero bytes and line breaks exactly as given. The result is the full path,
  // ready to be loaded or named in a source line.
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Error messages only, in order.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& m : capture_->messages) {
      if (m.kind == common::MessageKind::Error) out.push_back(m.text);
    }
    return out;
  }

  // The bank must exist already: there is no check for null here.
  static const ProgramSlot& slot(bool drum, int32_t bank, int32_t index) { return tone_bank(drum, bank)->slots[index]; }

  testing::ScopedCapture capture_;
  std::filesystem::path dir_;
};

TEST_F(ConfigurationTest, ProgramNumbersFollowProgbase) {
  ASSERT_EQ(load_text("bank 0\n0 acpiano.pat\n"), 0);
  EXPECT_STREQ(slot(false, 0, 0).name, "acpiano.pat");
  // Without comm= the comment is the patch name.
  EXPECT_STREQ(slot(false, 0, 0).comment, "acpiano.pat");

  // From progbase 1 on, program 1 is slot 0 and program 0 lies below the range. The failing line
  // makes the result 1, but the assignment before it stays.
  EXPECT_EQ(load_text("progbase 1\nbank 0\n1 second.pat\n0 third.pat\n"), 1);
  EXPECT_STREQ(slot(false, 0, 0).name, "second.pat");
  EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line 4: Program must be between 1 and 128"});

  // A progbase near the int32 limit does not overflow the range message.
  capture_->clear();
  // The huge number is held at 2147483647. Adding 127 for the upper end would overflow, so both
  // ends of the message show the same value.
  EXPECT_EQ(load_text("progbase 99999999999\nbank 0\n0 x.pat\n"), 1);
  EXPECT_EQ(errors(),
            std::vector<std::string>{"(configuration): line 3: Program must be between 2147483647 and 2147483647"});
}

TEST_F(ConfigurationTest, DrumAssignmentWithNoteAndPan) {
  ASSERT_EQ(load_text("drumset 0\n35 kick.pat note=60 pan=left\n"), 0);
  const ProgramSlot& s = slot(true, 0, 35);
  EXPECT_STREQ(s.name, "kick.pat");
  EXPECT_EQ(s.note, 60);
  EXPECT_EQ(s.pan, 0);
  // -1 stands for an option that was not given, which differs from a given 0 such as pan=left
  // above.
  EXPECT_EQ(s.amp, -1);
  EXPECT_EQ(s.stripLoop, -1);

  // The long form assigns without changing the current bank (still none here).
  ASSERT_EQ(load_text("drumset 0 36 snare.pat strip=tail keep=loop\nbank 3 7 p.pat comm=a,b amp=120\n"), 0);
  EXPECT_STREQ(slot(true, 0, 36).name, "snare.pat");
  EXPECT_EQ(slot(true, 0, 36).stripTail, 1);
  // keep=loop stores 0, a decision to keep the loop, where -1 would leave it undecided.
  EXPECT_EQ(slot(true, 0, 36).stripLoop, 0);
  ASSERT_NE(tone_bank(false, 3), nullptr);
  // Words are split at white space, so a comma in comm= stands for a space.
  EXPECT_STREQ(slot(false, 3, 7).comment, "a b");
  EXPECT_EQ(slot(false, 3, 7).amp, 120);
  EXPECT_EQ(load_text("drumset 0 36 snare.pat\n40 x.pat\n"), 1);
  EXPECT_EQ(errors(),
            std::vector<std::string>{"(configuration): line 2: Must specify tone bank or drum set before assignment"});
}

// Pan values from -100 to 100 are spread over 0 to 127. The numbers fit (pan + 100) * 127 / 200
// with the fraction cut off: 0 gives 12700 / 200 = 63, which is why pan=0 and pan=center (64)
// differ by one.
TEST_F(ConfigurationTest, PatchOptionValues) {
  struct Case {
    const char* option;
    bool accepted;
    int32_t pan, amp, note;
    const char* error;  // after "(configuration): line 2: "
  };
  const Case cases[] = {
      {"pan=-100", true, 0, -1, -1, nullptr},
      {"pan=0", true, 63, -1, -1, nullptr},
      {"pan=100", true, 127, -1, -1, nullptr},
      {"pan=center", true, 64, -1, -1, nullptr},
      {"pan=right", true, 127, -1, -1, nullptr},
      {"pan=101", false, -1, -1, -1, "panning must be left, right, center, or between -100 and 100"},
      // -101 would truncate to 0 and 4294967296 wrap to 0 in 32 bits: both are outside -100..100.
      {"pan=-101", false, -1, -1, -1, "panning must be left, right, center, or between -100 and 100"},
      {"pan=4294967296", false, -1, -1, -1, "panning must be left, right, center, or between -100 and 100"},
      {"pan=middle", false, -1, -1, -1, "panning must be left, right, center, or between -100 and 100"},
      {"amp=800", true, -1, 800, -1, nullptr},
      {"amp=0", true, -1, 0, -1, nullptr},
      {"amp=801", false, -1, -1, -1, "amplification must be between 0 and 800"},
      {"amp=-1", false, -1, -1, -1, "amplification must be between 0 and 800"},
      {"note=127", true, -1, -1, 127, nullptr},
      {"note=128", false, -1, -1, -1, "note must be between 0 and 127"},
      {"keep=tail", false, -1, -1, -1, "keep must be env or loop"},
      {"strip=all", false, -1, -1, -1, "strip must be env, loop, or tail"},
      {"volume=3", false, -1, -1, -1, "bad patch option volume=3"},
      {"loud", false, -1, -1, -1, "bad patch option loud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    capture_->clear();
    int32_t result = load_text(std::string("bank 0\n5 a.pat ") + c.option + "\n");
    EXPECT_EQ(result, c.accepted ? 0 : 1);
    const ProgramSlot& s = slot(false, 0, 5);
    // The name is assigned before the options are read, so a refused option still leaves the patch
    // in its slot.
    EXPECT_STREQ(s.name, "a.pat");
    if (c.accepted) {
      // All cases use slot 5, so the -1 values also show that a new assignment clears the options
      // of the one before.
      EXPECT_EQ(s.pan, c.pan);
      EXPECT_EQ(s.amp, c.amp);
      EXPECT_EQ(s.note, c.note);
      EXPECT_TRUE(errors().empty());
    } else {
      EXPECT_EQ(errors(), std::vector<std::string>{std::string("(configuration): line 2: ") + c.error});
    }
  }

  // Options before the failing one stay applied; later ones are not read.
  EXPECT_EQ(load_text("bank 0\n6 b.pat note=10 pan=999 amp=5\n"), 1);
  // note=10 comes before the failing pan and stays; amp=5 comes after it and is not reached.
  EXPECT_EQ(slot(false, 0, 6).note, 10);
  EXPECT_EQ(slot(false, 0, 6).amp, -1);
}

// A '#' at the start of a line, or with white space before or after it, opens a comment. Inside a
// word it is part of the name, as in a.lzh#b.pat.
TEST_F(ConfigurationTest, CommentsAndHashesInWords) {
  ASSERT_EQ(load_text("# a comment line\nbank 0 # the bank\n0 a.lzh#b.pat\n1 c.pat\t#tab\n"
                      "2 d.pat #x # y\n3 e.pat#\n"),
            0);
  EXPECT_STREQ(slot(false, 0, 0).name, "a.lzh#b.pat");
  EXPECT_STREQ(slot(false, 0, 1).name, "c.pat");
  EXPECT_STREQ(slot(false, 0, 2).name, "d.pat");
  // A '#' before the line break is followed by white space, so it starts a comment.
  EXPECT_STREQ(slot(false, 0, 3).name, "e.pat");

  // Only the first '#' is considered: one inside a word keeps later ones too.
  ASSERT_EQ(load_text("bank 0\n4 f#g.pat # not a comment\n"), 1);
  // The lone '#' is now an ordinary word behind the patch name and is refused as an option.
  EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line 2: bad patch option #"});
}

TEST_F(ConfigurationTest, ExtensionLinesIgnoreUnknownWords) {
  // Behind #extension an unknown keyword is passed over without a message; the same words on a
  // plain line are a syntax error.
  EXPECT_EQ(load_text("#extension frobnicate now\n"), 0);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(load_text("frobnicate now\n"), 1);
  EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line 1: syntax error"});

  // Known keywords work on extension lines.
  capture_->clear();
  ASSERT_EQ(load_text("bank 0\n0 a.pat\n#extension comm 0 grand,piano\n#extension timeout 0 200\n"), 0);
  EXPECT_STREQ(slot(false, 0, 0).comment, "grand piano");
  // Stored unsigned: 200 seconds stays a timeout.
  EXPECT_EQ(slot(false, 0, 0).loopTimeout, 200);
}

// The limit is ten errors for one reading. Each test text ends with a bank line, and whether that
// bank exists afterwards shows if the reader got that far.
TEST_F(ConfigurationTest, TenErrorsGiveUpNineDoNot) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "nonsense\n";
  EXPECT_EQ(load_text(nine + "bank 9\n"), 1);
  EXPECT_EQ(errors().size(), 9u);
  EXPECT_NE(tone_bank(false, 9), nullptr) << "the line after nine errors is read";

  capture_->clear();
  std::string ten = nine + "nonsense\n";
  EXPECT_EQ(load_text(ten + "bank 10\n"), 1);
  std::vector<std::string> e = errors();
  // Ten syntax errors and the message about giving up.
  ASSERT_EQ(e.size(), 11u);
  EXPECT_EQ(e[9], "(configuration): line 10: syntax error");
  EXPECT_EQ(e[10], "Too many errors... Give up read (configuration)");
  EXPECT_EQ(tone_bank(false, 10), nullptr);

  // Binary zeros (an endless device would never end otherwise) are errors too.
  capture_->clear();
  // The text has no line break at all, so the reader's buffer size alone cuts it into lines.
  std::string zeros = write("zeros.cfg", std::string(64 * 1024, '\0'));
  EXPECT_EQ(load_configuration(zeros.c_str(), 0), 1);
  e = errors();
  ASSERT_EQ(e.size(), 11u);
  EXPECT_EQ(e[0], zeros + ": line 1: syntax error");
  EXPECT_EQ(e[10], "Too many errors... Give up read " + zeros);
}

// Result 2 means the nesting limit was hit, unlike 1 for ordinary errors. Each enclosing reading
// passes it on and stops without a message of its own, so the error appears once however deep the
// nesting went.
TEST_F(ConfigurationTest, SourceLoopStopsEveryEnclosingReading) {
  std::string self = (dir_ / "self.cfg").string();
  write("self.cfg", "source " + self + "\n");
  EXPECT_EQ(load_configuration(self.c_str(), 0), 2);
  EXPECT_EQ(errors(), std::vector<std::string>{"Probable source loop in configuration files"});

  // The same through "opt c": the depth limit applies instead of unbounded recursion.
  capture_->clear();
  std::string via_option = write("opt.cfg", "opt -c " + (dir_ / "opt.cfg").string() + "\n");
  EXPECT_EQ(load_configuration(via_option.c_str(), 0), 2);
  EXPECT_EQ(errors(), std::vector<std::string>{"Probable source loop in configuration files"});
  // Started from outside a reading, the loop ends the same way.
  EXPECT_EQ(load_configuration_from_option(via_option.c_str()), 2);

  // A -c outside any reading that succeeds.
  std::string good = write("good.cfg", "bank 4\n");
  // This also shows that the loops above left no nesting behind, as a count still at the limit
  // would give 2 here.
  EXPECT_EQ(load_configuration_from_option(good.c_str()), 0);
}

TEST_F(ConfigurationTest, SourceStartsWithoutACurrentBankAndCountsFailures) {
  // The first line fails although the outer file has bank 0 current: a sourced file does not
  // inherit the bank.
  std::string inner = write("inner.cfg", "0 lost.pat\nbank 1\n0 kept.pat\n");
  std::string outer = write("outer.cfg", "bank 0\nsource " + inner + "\n1 mine.pat\n");
  // The inner file's failure makes the outer result 1, but the outer file adds no message, and its
  // remaining line is still read.
  EXPECT_EQ(load_configuration(outer.c_str(), 0), 1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          inner + ": line 1: Must specify tone bank or drum set before assignment",
                      }));
  EXPECT_STREQ(slot(false, 1, 0).name, "kept.pat");
  EXPECT_STREQ(slot(false, 0, 1).name, "mine.pat") << "the including file's bank is unchanged";
  // lost.pat must not end up in the outer file's bank.
  EXPECT_EQ(slot(false, 0, 0).name, nullptr);

  // Missing files and directories are reported and counted.
  capture_->clear();
  std::string missing = (dir_ / "missing.cfg").string();
  std::string lister = write("lister.cfg", "source " + missing + "\nsource " + dir_.string() + "\n");
  EXPECT_EQ(load_configuration(lister.c_str(), 0), 1);
  std::vector<std::string> e = errors();
  // A source line that fails does not end the reading, so the second one is tried and reported
  // too.
  ASSERT_EQ(e.size(), 2u);
  // rfind with position 0 tests whether the message begins with the path.
  EXPECT_EQ(e[0].rfind(missing + ": ", 0), 0u) << e[0];
  EXPECT_NE(e[1].find(dir_.string() + ": "), std::string::npos) << e[1];
}

TEST_F(ConfigurationTest, FilesAreNamedInMessagesAndMayBeCompressed) {
  std::string plain = write("plain.cfg", "bank 0\n\nwrong words\n");
  EXPECT_EQ(load_configuration(plain.c_str(), 0), 1);
  // The empty line counts, so the number is 3.
  EXPECT_EQ(errors(), std::vector<std::string>{plain + ": line 3: syntax error"});

  std::string packed = (dir_ / "packed.cfg.gz").string();
  gzFile gz = gzopen(packed.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  const char text[] = "bank 0\n9 from-gzip.pat\n";
  // Less one, so the terminator does not go into the file.
  gzwrite(gz, text, sizeof text - 1);
  gzclose(gz);
  EXPECT_EQ(load_configuration(packed.c_str(), 0), 0);
  EXPECT_STREQ(slot(false, 0, 9).name, "from-gzip.pat");

  // A top-level file that is absent counts as an ordinary error.
  EXPECT_EQ(load_configuration((dir_ / "absent.cfg").string().c_str(), 0), 1);
}

// The line buffer holds 1023 characters and the terminator. What does not fit is read as another
// line with a number of its own, so later line numbers move on.
TEST_F(ConfigurationTest, LongLinesAndManyWordsStayInTheirBuffers) {
  // 1023 characters fill the buffer: the line break arrives as an empty line 3.
  std::string exact = "0 " + std::string(1021, 'a');
  ASSERT_EQ(exact.size(), 1023u);
  EXPECT_EQ(load_text("bank 0\n" + exact + "\nbad\n"), 1);
  EXPECT_EQ(std::strlen(slot(false, 0, 0).name), 1021u);
  EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line 4: syntax error"});

  // A longer line goes on as the next line, with its own number.
  capture_->clear();
  EXPECT_EQ(load_text("bank 0\n1 " + std::string(1500, 'b') + "\n"), 1);
  EXPECT_EQ(std::strlen(slot(false, 0, 1).name), 1021u);
  EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line 3: syntax error"});

  // Words after the 130th are ignored: a bad option there passes, at 130 it does not.
  std::string line = "2 c.pat";
  // The number, the patch name and 127 options make 129 words, so whatever is added next is the
  // 130th.
  for (int i = 3; i <= 129; ++i) line += " amp=1";
  capture_->clear();
  EXPECT_EQ(load_text("bank 0\n" + line + " amp=2 bad bad\n"), 0);
  // amp=2 is the 130th word and still counts; the two bad words behind it are dropped.
  EXPECT_EQ(slot(false, 0, 2).amp, 2);
  EXPECT_EQ(load_text("bank 0\n" + line + " bad\n"), 1);
}

TEST_F(ConfigurationTest, Maps) {
  ASSERT_EQ(load_text("map xg 0 1 0 2\n"), 0);
  int32_t bank = 0, program = 1;
  // map_instrument returns 1 when a mapping applies and writes the target into bank and program,
  // which therefore have to be variables.
  EXPECT_EQ(instruments::map_instrument(instruments::kMapXg, bank, program), 1);
  EXPECT_EQ(program, 2);

  // Drum maps number drum sets from progbase, notes from 0.
  ASSERT_EQ(load_text("progbase 1\nmap xgdrum 1 36 1 37\n"), 0);
  bank = 0;
  program = 36;
  EXPECT_EQ(instruments::map_instrument(instruments::kMapXgDrum, bank, program), 1);
  // Drum set 1 of the text is bank 0 with progbase 1, while note 37 is taken as it stands.
  EXPECT_EQ(bank, 0);
  EXPECT_EQ(program, 37);

  capture_->clear();
  // Three different failures: a map name that does not exist, a target program of 128, and a line
  // with one number too few.
  EXPECT_EQ(load_text("progbase 0\nmap bogus 0 0 0 0\nmap sc55 0 0 0 128\nmap sc55 0 0 0\n"), 1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "(configuration): line 2: Invalid map name: bogus",
                          "(configuration): line 3: Invalid parameter",
                          "(configuration): line 4: syntax error",
                      }));
}

TEST_F(ConfigurationTest, OptLinesRunTheOptionHandler) {
  // An opt line accepts the letter with or without the dash, and the value joined to it or as a
  // word of its own.
  ASSERT_EQ(load_text("opt -s44100\n"), 0);
  EXPECT_EQ(settings().sampling_rate, 44100);
  // Cleared so that the next check cannot pass on the old value.
  settings().sampling_rate = 0;
  ASSERT_EQ(load_text("opt s 22.05\nopt -a\nopt F ignored\n"), 0);
  // A small rate is read as kilohertz: 22.05 becomes 22050.
  EXPECT_EQ(settings().sampling_rate, 22050);
  EXPECT_TRUE(settings().antialiasing);
  // F takes no argument, and the extra word does no harm.
  EXPECT_TRUE(settings().fast_panning);

  capture_->clear();
  EXPECT_EQ(load_text("opt -I 200\nopt -z\nopt -\nopt a b c\n"), 1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Default program must be between 0 and 127",
                          "(configuration): line 1: Invalid command line option",
                          "(configuration): line 2: Invalid command line option",
                          "(configuration): line 3: Invalid command line option",
                          "(configuration): line 4: Syntax error",
                      }));
}

TEST_F(ConfigurationTest, SoundFontLines) {
  // Registered fonts are global, and the messages below depend on there being none.
  instruments::free_soundfonts();
  EXPECT_EQ(load_text("font exclude 0\nsoundfont\nfont\nfont order 1 0\n"), 1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "(configuration): line 1: No soundfont is given",
                          "(configuration): line 2: No soundfont file given",
                          "(configuration): line 3: no font command",
                          "(configuration): line 4: No soundfont is given",
                      }));

  capture_->clear();
  EXPECT_EQ(load_text("soundfont a.sf2 order=1 cutoff=0\nfont exclude 0 1 2\nfont order 1 0 5\nfont other\n"
                      "font exclude\nfont order 1\n"
                      "soundfont b.sf2 order=x\nsoundfont c.sf2 reso=-1\nsoundfont d.sf2 cutoff\n"
                      "soundfont a.sf2 remove\n"),
            1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "(configuration): line 5: No bank/preset/key is given",
                          "(configuration): line 6: No order/bank is given",
                          "(configuration): line 7: order must be a digit",
                          "(configuration): line 8: reso must be a digit",
                          "(configuration): line 9: bad patch option cutoff",
                      }));
  // Forgets a.sf2 and the others, so later tests do not try to open them.
  instruments::free_soundfonts();
}

TEST_F(ConfigurationTest, SoundFontLineRegistersWithItsOrderAndRemoveForgets) {
  // A one-preset font: program 0 of bank 0 over a short looped tone.
  testing::SoundFontSpec font;
  std::vector<int16_t> points(200);
  // A saw-tooth from -10000 to 9000 that repeats every 20 points. The loop from 20 to 180
  // therefore covers eight whole periods.
  for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int16_t>((i % 20) * 1000 - 10000);
  font.samples = {{.name = "tone", .points = points, .loop_start = 20, .loop_end = 180}};
  // The parts refer to each other by position: the instrument plays sample 0, and the preset below
  // uses instrument 0.
  font.instruments = {{.name = "inst", .zones = {{{instruments::kGenSampleId, 0}}}}};
  font.presets = {{.name = "Tone", .preset = 0, .bank = 0, .zones = {{{instruments::kGenInstrument, 0}}}}};
  std::vector<uint8_t> bytes = testing::build_soundfont(font);
  std::string path = write("tone.sf2", std::string(bytes.begin(), bytes.end()));

  instruments::free_soundfonts();
  ASSERT_EQ(load_text("soundfont " + path + " order=1 cutoff=0\n"), 0);
  // The configuration line only registers the font; its presets can be found once this has read
  // the file.
  instruments::index_soundfonts();
  const char* file = nullptr;
  EXPECT_STREQ(instruments::soundfont_preset_title(0, 0, -1, &file), "Tone");
  // Order 1: asked after the patch files, not before them.
  EXPECT_EQ(instruments::load_soundfont_instrument(0, 0, 0, -1), nullptr);
  // The first argument is the order, so the same program is found with 1 where it was not found
  // with 0.
  instruments::Instrument* after = instruments::load_soundfont_instrument(1, 0, 0, -1);
  EXPECT_NE(after, nullptr);
  // The loaded instrument belongs to the caller.
  instruments::free_instrument(after);

  ASSERT_EQ(load_text("soundfont " + path + " remove\n"), 0);
  // After the remove line the preset is gone at once, without indexing again.
  EXPECT_EQ(instruments::soundfont_preset_title(0, 0, -1, &file), nullptr);
  instruments::free_soundfonts();
}

// A configuration of 100,000 dir lines and 40,000 soundfont lines reads in a moment
// (both used to take minutes) and keeps its order: the last directory named is
// searched first, and a font named again is the same font, updated.
TEST_F(ConfigurationTest, VeryManyDirAndSoundFontLines) {
  std::filesystem::create_directories(dir_ / "first");
  std::filesystem::create_directories(dir_ / "last");
  write("first/which.txt", "first\n");
  write("last/which.txt", "last\n");
  std::string text = "dir " + (dir_ / "first").string() + "\n";
  for (int i = 0; i < 100000; ++i) text += "dir /nonexistent/d" + std::to_string(i) + "\n";
  // "first" is named again as the last word of the last line, so it must win over "last" although
  // it was also the earliest entry.
  text += "dir " + (dir_ / "last").string() + " " + (dir_ / "first").string() + "\n";
  ASSERT_EQ(load_text(text), 0);
  io::OpenFilePtr file = io::search_and_open("which.txt", 0, 0);
  ASSERT_TRUE(file);
  char line[16] = {};
  ASSERT_NE(io::file_read_line(line, sizeof line, *file), nullptr);
  EXPECT_STREQ(line, "first\n") << "the last directory of the last line comes first";
  // Each directory holds a which.txt with its own name, so the line read shows which one was
  // searched first.
  io::file_close(file);
  io::clear_search_path();

  testing::SoundFontSpec font;
  font.samples = {{.name = "tone", .points = std::vector<int16_t>(200, 1000), .loop_start = 20, .loop_end = 180}};
  font.instruments = {{.name = "inst", .zones = {{{instruments::kGenSampleId, 0}}}}};
  font.presets = {{.name = "Tone", .preset = 0, .bank = 0, .zones = {{{instruments::kGenInstrument, 0}}}}};
  const std::vector<uint8_t> bytes = testing::build_soundfont(font);
  const std::string path = write("tone.sf2", std::string(bytes.begin(), bytes.end()));
  instruments::free_soundfonts();
  text = "soundfont " + path + "\n";
  // The remainder makes every name occur twice: 40,000 lines, but 20,000 fonts.
  for (int i = 0; i < 40000; ++i) text += "soundfont /nonexistent/f" + std::to_string(i % 20000) + ".sf2\n";
  text += "soundfont " + path + " order=1\n";  // the first line's font, now asked after the patches
  ASSERT_EQ(load_text(text), 0);
  // Errors are still captured at this verbosity, and the count at the end relies on them.
  capture_->verbosity = -1;  // 20,000 fonts that cannot be opened
  instruments::index_soundfonts();
  const char* file_name = nullptr;
  EXPECT_STREQ(instruments::soundfont_preset_title(0, 0, -1, &file_name), "Tone");
  // The last line moved the font to order 1, so order 0 finds nothing even though the first line
  // had registered it without an order.
  EXPECT_EQ(instruments::load_soundfont_instrument(0, 0, 0, -1), nullptr);
  instruments::Instrument* after = instruments::load_soundfont_instrument(1, 0, 0, -1);
  EXPECT_NE(after, nullptr);
  instruments::free_instrument(after);
  int cannot_open = 0;
  // The comparison gives 0 or 1, so the sum counts the messages that begin with this text.
  for (const std::string& e : errors()) cannot_open += e.rfind("Can't open soundfont file /nonexistent/", 0) == 0;
  EXPECT_EQ(cannot_open, 20000) << "each font once";
  instruments::free_soundfonts();
}

TEST_F(ConfigurationTest, CopyBankReplacesOnlyNamedSlots) {
  // Bank 2 is current when the copies run. Slots 0 and 5 come from bank 1, and slot 3 stays
  // because bank 1 names nothing there. Copying from bank 77, which was not set up, or from bank 2
  // onto itself changes nothing and is no error.
  ASSERT_EQ(load_text("bank 1\n0 one-0.pat note=5\n5 one-5.pat\nbank 2\n0 two-0.pat\n3 two-3.pat\n5 two-5.pat\n"
                      "copybank 1\ncopybank 77\ncopybank 2\n"),
            0);
  EXPECT_STREQ(slot(false, 2, 0).name, "one-0.pat");
  EXPECT_EQ(slot(false, 2, 0).note, 5);
  EXPECT_NE(slot(false, 2, 0).name, slot(false, 1, 0).name) << "each slot owns its copy";
  EXPECT_STREQ(slot(false, 2, 3).name, "two-3.pat");
  EXPECT_STREQ(slot(false, 2, 5).name, "one-5.pat");
  EXPECT_STREQ(slot(false, 2, 5).comment, "one-5.pat");

  // A drum set can be copied into a tone bank; the note number 35 becomes the program number.
  ASSERT_EQ(load_text("drumset 0\n35 kick.pat\nbank 0\ncopydrumset 0\n"), 0);
  EXPECT_STREQ(slot(false, 0, 35).name, "kick.pat");

  capture_->clear();
  EXPECT_EQ(load_text("copybank 1\nbank 0\ncopybank\ncopydrumset 128\n"), 1);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "(configuration): line 1: Must specify tone bank or drum set before assignment",
                          "(configuration): line 3: No copybank number given",
                          "(configuration): line 4: extension copydrumset must be between 0 and 127",
                      }));
}

TEST_F(ConfigurationTest, KeywordMessages) {
  // Each text holds one faulty line, its last, and must produce exactly one message. Lines before
  // it only set up a bank or drum set where the keyword needs one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"comm 1 x", "Must specify tone bank or drum set before assignment"},
      {"bank 0\ncomm 128 x", "extension comm must be between 0 and 127"},
      {"bank 0\ncomm 1", "syntax error"},
      {"bank 0\ntimeout -1 5", "extension timeout must be between 0 and 127"},
      {"undef", "No undef number given"},
      {"bank 0\nundef 200", "extension undef must be between 0 and 127"},
      {"HTTPproxy", "No proxy name given"},
      {"FTPproxy", "No proxy name given"},
      {"mailaddr", "No mail address given"},
      {"altassign 1", "Must specify tone bank or drum set before altassign"},
      {"drumset 0\naltassign", "No alternate assignment"},
      {"progbase", "syntax error"},
      {"progbase x", "syntax error"},
      {"dir", "No directory given"},
      {"source", "No file name given"},
      {"default a.pat b.pat", "Must specify exactly one patch name"},
      {"drumset", "No drum set number given"},
      {"drumset 128", "Drum set must be between 0 and 127"},
      {"drumset 0 35", "syntax error"},
      {"drumset 0 x a.pat", "syntax error"},
      {"drumset 0 200 a.pat", "Drum number must be between 0 and 127"},
      {"bank", "No bank number given"},
      {"bank 99999999999", "Tone bank must be between 0 and 127"},
      {"bank 0 1", "syntax error"},
      {"bank 0 128 a.pat", "Program must be between 0 and 127"},
      {"drumset 0\n128 a.pat", "Drum number must be between 0 and 127"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    capture_->clear();
    EXPECT_EQ(load_text(text), 1);
    // The texts end without a line break, so the breaks counted plus one give the number of the
    // faulty line.
    int32_t line = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    EXPECT_EQ(errors(), std::vector<std::string>{"(configuration): line " + std::to_string(line) + ": " + message});
  }
}

TEST_F(ConfigurationTest, KeywordEffects) {
  // The result is 0 although the mail address draws a warning: warnings do not count as errors.
  ASSERT_EQ(load_text("drumset 0\n42 a.pat\naltassign 42 44 46\nbank 0\n0 p.pat comm=kept\nundef 0\n"
                      "default my.pat\nmailaddr nobody\ndir " +
                          dir_.string() + "\nHTTPproxy host:8080\n"),
            0);
  instruments::AltAssign* group = tone_bank(true, 0)->altAssign;
  ASSERT_NE(group, nullptr);
  // The line puts 42, 44 and 46 in one group, so 44 is found and 43, which lies between them, is
  // not.
  EXPECT_NE(instruments::find_altassign(group, 44), nullptr);
  EXPECT_EQ(instruments::find_altassign(group, 43), nullptr);
  // undef removes the comment along with the name, even one set with comm=.
  EXPECT_EQ(slot(false, 0, 0).name, nullptr);
  EXPECT_EQ(slot(false, 0, 0).comment, nullptr);
  EXPECT_EQ(settings().default_patch_name, "my.pat");
  EXPECT_EQ(settings().default_instrument_name, "my.pat");
  EXPECT_TRUE(capture_->saw("(configuration): line 8: Warning: Mail address nobody is not valid"));

  // Found through the directory just added.
  write("found.cfg", "bank 6\n");
  // The bare file name only works through the search path, to which the dir line added the
  // temporary directory.
  EXPECT_EQ(load_configuration("found.cfg", 0), 0);
  EXPECT_NE(tone_bank(false, 6), nullptr);

  // altassign in a tone bank only warns.
  capture_->clear();
  // The line is skipped and the result stays 0, since these groups apply to drum sets.
  EXPECT_EQ(load_text("bank 0\naltassign 1 2\n"), 0);
  EXPECT_TRUE(capture_->saw("(configuration): line 2: Warning: Not a drumset altassign (ignored)"));
}

}  // namespace
}  // namespace melvanor::driver
