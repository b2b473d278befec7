// The option handler: every letter's argument, range and message, the -E parser, the
// -x escapes and the help text (against a golden file).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/InterfaceMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/StringList.h"
#include "common/WrdTracer.h"
#include "driver/OptionTable.h"
#include "driver/Options.h"
#include "support/CapturingInterface.h"
#include "ui/InterfaceList.h"
#include "wrd/WrdTracerList.h"

namespace melvanor::driver {
namespace {

using common::RunSettings;
using common::settings;

// The handler writes into the one program-wide settings object, so each test starts from default
// values and leaves default values behind. Messages sent by the handler are collected in capture_.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { settings() = RunSettings{}; }
  void TearDown() override { settings() = RunSettings{}; }

  // The texts of every captured message, in order.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : capture_->messages) out.push_back(m.text);
    return out;
  }

  testing::ScopedCapture capture_;
};

// One option (or a short sequence) and what it must leave behind.
struct OptionCase {
  const char* name;
  // A letter without an argument is paired with a null pointer. The pairs are handled in order on
  // the same settings, so a later one can build on or undo an earlier one.
  std::vector<std::pair<char, const char*>> options;  // all but the last must be accepted
  bool accepted;                                        // result of the last option
  // Left null for refused rows, where only the result and the messages are compared.
  std::function<bool(const RunSettings&)> check;       // state afterwards (accepted cases)
  // Compared as a whole and in order, also for accepted rows, so an empty list demands silence.
  // The text "rxy" for -w must give two messages, one for each bad letter.
  std::vector<std::string> expected_messages;
};

TEST_F(OptionsTest, LettersSetTheirSettingsOrAreRefusedWithTheirMessage) {
  // The table stores only a pointer into this string, so it has to outlive the loop. Its 300
  // characters are 45 more than the setting keeps.
  static const std::string long_patch(300, 'p');
  // Channel n is bit n - 1 of a mask, so 16 sets bit 15. -D 0 empties the masks first, which is
  // why only that bit is left; -D -10 clears drum bit 9 yet sets locked bit 9. Sizes use 1024
  // steps: 1.5m is 1.5 * 1048576 = 1572864, while 2048M is 2147483648, one more than an int32_t
  // holds, and becomes 2147483647. The digits 4294967297 equal 2^32 + 1; wrapped to 32 bits they
  // would be 1 and pass as a valid amplification.
  const std::vector<OptionCase> cases = {
      // -s: Hz or kHz, range 4000..65000.
      {"s kHz", {{'s', "44.1"}}, true, [](auto& s) { return s.sampling_rate == 44100; }, {}},
      {"s Hz", {{'s', "44100"}}, true, [](auto& s) { return s.sampling_rate == 44100; }, {}},
      {"s 100 refused", {{'s', "100"}}, false, nullptr, {"Resampling frequency must be between 4000 and 65000"}},
      {"s huge refused", {{'s', "1e300"}}, false, nullptr, {"Resampling frequency must be between 4000 and 65000"}},
      {"s nan refused", {{'s', "nan"}}, false, nullptr, {"Resampling frequency must be between 4000 and 65000"}},
      // -S: bytes, k and m suffixes with fractions, saturating instead of wrapping.
      {"S 1.5m", {{'S', "1.5m"}}, true, [](auto& s) { return s.resample_cache_size == 1572864; }, {}},
      {"S 512k", {{'S', "512k"}}, true, [](auto& s) { return s.resample_cache_size == 524288; }, {}},
      {"S 0", {{'S', "0"}}, true, [](auto& s) { return s.resample_cache_size == 0; }, {}},
      {"S 2048M saturates", {{'S', "2048M"}}, true,
       [](auto& s) { return s.resample_cache_size == 2147483647; }, {}},
      {"S digits saturate", {{'S', "99999999999"}}, true,
       [](auto& s) { return s.resample_cache_size == 2147483647; }, {}},
      // -D: drum and locked masks; -Q: quiet mask.
      {"D 0 then 16", {{'D', "0"}, {'D', "16"}}, true,
       [](auto& s) { return s.drum_channels == (1u << 15) && s.locked_channels == (1u << 15); }, {}},
      {"D -10 makes melodic and locks", {{'D', "-10"}}, true,
       [](auto& s) { return (s.drum_channels & (1u << 9)) == 0 && s.locked_channels == (1u << 9); }, {}},
      {"D 33 refused", {{'D', "33"}}, false, nullptr,
       {"Drum channel must be between 1 and 32, or between -1 and -32, or 0\n"}},
      {"Q -3 clears channel 3", {{'Q', "0"}, {'Q', "3"}, {'Q', "4"}, {'Q', "-3"}}, true,
       [](auto& s) { return s.quiet_channels == (1u << 3); }, {}},
      {"Q 32 sets the top bit", {{'Q', "32"}}, true, [](auto& s) { return s.quiet_channels == (1u << 31); }, {}},
      {"Q -33 refused", {{'Q', "-33"}}, false, nullptr,
       {"Quiet channel must be between 1 and 32, or between -1 and -32, or 0\n"}},
      // -I: all channels, or one with /c.
      {"I 7 all channels", {{'I', "7"}}, true,
       [](auto& s) {
         // Without a /c part the program goes to all channels, so a single entry other than 7
         // fails the row.
         for (int32_t p : s.default_program)
           if (p != 7) return false;
         return true;
       },
       {}},
      {"I 5/10 one channel", {{'I', "5/10"}}, true,
       [](auto& s) {
         // Channel 10 in the option is index 9 here; the other entries must still hold their
         // default of 0.
         for (int c = 0; c < 32; ++c)
           if (s.default_program[c] != (c == 9 ? 5 : 0)) return false;
         return true;
       },
       {}},
      {"I 5/33 refused", {{'I', "5/33"}}, false, nullptr, {"Default program channel must be between 1 and 32"}},
      {"I 128 refused", {{'I', "128"}}, false, nullptr, {"Default program must be between 0 and 127"}},
      // -b: balance letter and presence amount.
      {"b r10", {{'b', "r10"}}, true, [](auto& s) { return s.balance_mode == 0 && s.presence_amount == 10.0; }, {}},
      {"b c keeps the amount", {{'b', "c"}}, true,
       [](auto& s) { return s.balance_mode == -1 && s.presence_amount == 25.0; }, {}},
      {"b q refused", {{'b', "q"}}, false, nullptr, {"-b argument must be l, r, c, or b."}},
      {"b negative amount refused", {{'b', "l-5"}}, false, nullptr, {"Invalid -b parameter."}},
      // Ranged numbers from the table.
      {"A 800", {{'A', "800"}}, true, [](auto& s) { return s.amplification == 800; }, {}},
      {"A 801 refused", {{'A', "801"}}, false, nullptr, {"Amplification must be between 0 and 800"}},
      {"A overflowing digits refused", {{'A', "4294967297"}}, false, nullptr,
       {"Amplification must be between 0 and 800"}},
      {"R 3 stored plus one", {{'R', "3"}}, true, [](auto& s) { return s.release_modification == 4; }, {}},
      {"p 0 refused", {{'p', "0"}}, false, nullptr, {"Polyphony must be between 1 and 256"}},
      {"C 256 refused", {{'C', "256"}}, false, nullptr, {"Control ratio must be between 1 and 255"}},
      {"B 1001 refused", {{'B', "1001"}}, false, nullptr, {"Buffer fragments must be between 0 and 1000"}},
      // Flags and toggles.
      {"f toggles twice", {{'f', nullptr}, {'f', nullptr}}, true, [](auto& s) { return !s.fast_decay; }, {}},
      {"a F j r U e", {{'a', nullptr}, {'F', nullptr}, {'j', nullptr}, {'r', nullptr}, {'U', nullptr}, {'e', nullptr}},
       true,
       [](auto& s) {
         // The six letters run one after the other on the same settings, so this also fails if one
         // of them undoes the work of another.
         return s.antialiasing && s.fast_panning && s.realtime_loading && s.reverb_mode && s.unload_instruments &&
                s.raise_priority;
       },
       {}},
      // Texts.
      {"o file", {{'o', "-"}}, true, [](auto& s) { return s.output_file_given && s.output_file_name == "-"; }, {}},
      {"P keeps 255 characters", {{'P', long_patch.c_str()}}, true,
       [](auto& s) { return s.default_patch_name == std::string(255, 'p'); }, {}},
      {"t code", {{'t', "utf8"}}, true, [](auto& s) { return s.output_text_code == "utf8"; }, {}},
      {"w rR", {{'w', "rR"}}, true, [](auto& s) { return !s.use_converter_library; }, {}},
      {"w r", {{'w', "r"}}, true, [](auto& s) { return s.use_converter_library; }, {}},
      {"w x refused", {{'w', "rxy"}}, false, nullptr, {"-w: Illegal mode `x'", "-w: Illegal mode `y'"}},
      {"E refused on a counted error", {{'E', "wq"}}, false, nullptr, {"-E: Illegal mode `q'"}},
      // Letters that only report.
      {"d not supported", {{'d', "x"}}, false, nullptr, {"-d option is not supported"}},
      {"g not supported", {{'g', "x"}}, false, nullptr, {"-g option is not supported"}},
      {"question mark silent", {{'?', nullptr}}, false, nullptr, {}},
      {"unknown letter silent", {{'z', "1"}}, false, nullptr, {}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so settings and messages are reset here; otherwise a toggle such
    // as -f would start from the state the previous row left.
    settings() = RunSettings{};
    capture_->clear();
    int32_t result = 0;
    for (size_t i = 0; i < c.options.size(); ++i) {
      result = handle_option(c.options[i].first, c.options[i].second);
      if (i + 1 < c.options.size()) {
        // A refusal here ends the whole test, since the state the last option is meant to act on
        // was never reached.
        ASSERT_EQ(result, 0) << "option " << i;
      }
    }
    // Only zero or nonzero counts; the particular value of a refusal is not checked.
    EXPECT_EQ(result == 0, c.accepted);
    if (c.accepted && c.check) {
      EXPECT_TRUE(c.check(settings()));
    }
    EXPECT_EQ(messages(), c.expected_messages);
  }
}

TEST_F(OptionsTest, EveryLetterOfTheOptionStringHasOneTableRow) {
  // The table is checked against the option string when it is compiled; here the
  // lookup that the handler uses finds each letter.
  for (const char* p = kOptionString; *p != '\0'; ++p) {
    // A colon belongs to the letter before it and says that this letter takes an argument. For the
    // last character p[1] is the terminating zero, so the comparison below stays inside the
    // string.
    if (*p == ':') continue;
    const OptionEntry* e = find_option(*p);
    ASSERT_NE(e, nullptr) << *p;
    EXPECT_EQ(e->takes_argument, p[1] == ':') << *p;
  }
  // The question mark has no row, so the handler has to refuse it without relying on the table.
  EXPECT_EQ(find_option('?'), nullptr);
}

struct ExtensionCase {
  const char* text;
  // The number of errors the parser returns. Warnings do not count: "x" yields a message and still
  // 0 errors.
  int32_t errors;
  std::function<bool(const RunSettings&)> check;
  std::vector<std::string> expected_messages;
};

TEST_F(OptionsTest, ExtensionModes) {
  // Modes are read from left to right, and a later one wins: "c64C" ends with chorus off. A bank
  // letter without digits gives its own default, 0 for b and -1 for B. Banks are kept to seven
  // bits, so 200 becomes 200 - 128 = 72. In "m7ew" exactly two hex digits belong to m, and w is
  // then read as a mode of its own. In "q1" parsing goes on after the bad q, so the 1 is reported
  // as a second error.
  const std::vector<ExtensionCase> cases = {
      {"mgs", 0, [](auto& s) { return s.default_manufacturer_id == 0x41; }, {}},
      {"m41", 0, [](auto& s) { return s.default_manufacturer_id == 0x41; }, {}},
      {"mXG", 0, [](auto& s) { return s.default_manufacturer_id == 0x43; }, {}},
      {"m7ew", 0, [](auto& s) { return s.default_manufacturer_id == 0x7E && s.modulation_wheel; }, {}},
      {"mZZ", 1, [](auto& s) { return s.default_manufacturer_id == 0; }, {"-Em: Illegal value"}},
      // The text ends after 'm' or after one digit: only what is there is consumed,
      // and the next mode letter is not swallowed.
      {"m", 1, [](auto& s) { return s.default_manufacturer_id == 0; }, {"-Em: Illegal value"}},
      {"m4", 1, [](auto& s) { return s.default_manufacturer_id == 0; }, {"-Em: Illegal value"}},
      // "gs" must be the whole rest; otherwise two characters are consumed as hex.
      {"mgsW", 1, [](auto& s) { return s.default_manufacturer_id == 0 && !s.modulation_wheel; },
       {"-Em: Illegal value"}},
      {"b8B64", 0, [](auto& s) { return s.default_tone_bank == 8 && s.always_tone_bank == 64; }, {}},
      {"bB", 0, [](auto& s) { return s.default_tone_bank == 0 && s.always_tone_bank == -1; }, {}},
      {"b200", 0, [](auto& s) { return s.default_tone_bank == (200 & 0x7F); }, {}},
      {"B99999999999", 0, [](auto& s) { return s.always_tone_bank == 127; }, {}},
      {"x", 0, nullptr, {"Warning: -Ex is obsoleted!!"}},
      {"X", 0, nullptr, {"Warning: -EX is obsoleted!!"}},
      {"c", 0, [](auto& s) { return s.chorus_control == 1 && s.chorus_level == -1; }, {}},
      {"c64", 0, [](auto& s) { return s.chorus_control == 1 && s.chorus_level == 64; }, {}},
      {"c64C", 0, [](auto& s) { return s.chorus_control == 0; }, {}},
      {"WPVrsto", 0,
       [](auto& s) {
         // In this row the upper-case letters switch off and the lower-case ones switch on.
         return !s.modulation_wheel && !s.portamento && !s.nrpn_vibrato && s.reverb_control &&
                s.channel_pressure && s.trace_text_meta && s.overlapped_voices;
       },
       {}},
      {"wpvRCSTO", 0,
       [](auto& s) {
         // The opposite of the row above for the shared flags. Whatever default a flag has, one of
         // the two rows must change it, so a letter that does nothing is noticed.
         return s.modulation_wheel && s.portamento && s.nrpn_vibrato && !s.reverb_control && s.chorus_control == 0 &&
                !s.channel_pressure && !s.trace_text_meta && !s.overlapped_voices;
       },
       {}},
      {"q1", 2, nullptr, {"-E: Illegal mode `q'", "-E: Illegal mode `1'"}},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.text);
    settings() = RunSettings{};
    capture_->clear();
    // Called directly rather than through handle_option, because the handler's result would show
    // only that there were errors and not how many.
    EXPECT_EQ(parse_extension_modes(c.text), c.errors);
    if (c.check) {
      EXPECT_TRUE(c.check(settings()));
    }
    EXPECT_EQ(messages(), c.expected_messages);
  }
}

TEST_F(OptionsTest, ConfigurationTextEscapes) {
  // The C++ compiler has already halved the backslashes on the left, so "\\n" reaches the function
  // as a backslash and an n. An unknown escape loses only its backslash, \0 ends the text, and a
  // lone backslash at the end is dropped.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"bank 0\\n0 a.pat", "bank 0\n0 a.pat"},
      {"\\a\\b\\f\\r\\t\\v", "\a\b\f\r\t\v"},
      {"a\\\\b", "a\\b"},
      {"a\\qb", "aqb"},
      {"kept\\0dropped", "kept"},
      {"end\\", "end"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolve_escapes(text), expected) << text;

  common::StringList& texts = common::run_state().configuration_texts;
  // The list belongs to the program-wide run state. Emptying it first makes the count below cover
  // just the two options given here, and doing so again at the end keeps them from later tests.
  common::string_list_free(texts);
  common::string_list_init(texts);
  ASSERT_EQ(handle_option('x', "dir a\\ndir b"), 0);
  ASSERT_EQ(handle_option('x', "dir c"), 0);
  // Must hold before the nodes are followed, as head->next is read below. Each -x adds its own
  // node at the end, so the first text stays at the head.
  ASSERT_EQ(texts.count, 2u);
  EXPECT_STREQ(texts.head->text, "dir a\ndir b");
  EXPECT_STREQ(texts.head->next->text, "dir c");
  common::string_list_free(texts);
  common::string_list_init(texts);
}

// Keeps the current interface and the list's 'd' entry as they were.
class InterfaceOptionTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // This is the program's own list entry, shared by all tests, and not a copy. Its fields are
    // therefore saved here and written back in TearDown.
    dumb_ = ui::find_interface('d');
    ASSERT_NE(dumb_, nullptr);
    verbosity_ = dumb_->verbosity;
    trace_ = dumb_->trace;
  }
  void TearDown() override {
    dumb_->verbosity = verbosity_;
    dumb_->trace = trace_;
    // The tests make the 'd' entry the current interface, so the capturing one is put back before
    // the rest is torn down.
    common::set_current_interface(&*capture_);
    OptionsTest::TearDown();
  }
  common::InterfaceMode* dumb_ = nullptr;
  int32_t verbosity_ = 0;
  int32_t trace_ = 0;
};

TEST_F(InterfaceOptionTest, ModifiersAndBufferFragments) {
  // The first letter picks the interface and the rest modify it: each v adds one to the verbosity,
  // q takes one away, and t flips the trace flag.
  ASSERT_EQ(handle_option('i', "dvvt"), 0);
  EXPECT_EQ(common::current_interface_or_null(), dumb_);
  EXPECT_EQ(dumb_->verbosity, verbosity_ + 2);
  EXPECT_EQ(dumb_->trace, trace_ ? 0 : 1);
  // Turning the trace on also sets the buffer fragments to 3. If the entry started with trace on,
  // t turned it off and the fragments stay at -1.
  EXPECT_EQ(settings().buffer_fragments, trace_ ? -1 : 3);

  // A -B given earlier is kept.
  dumb_->verbosity = verbosity_;
  // Starting from 0 makes sure that t turns the trace on, the case in which the fragments would
  // become 3 if -B had not set them.
  dumb_->trace = 0;
  settings() = RunSettings{};
  // Has to come before -i, since the test is about a value that is already there when t is read.
  ASSERT_EQ(handle_option('B', "5"), 0);
  ASSERT_EQ(handle_option('i', "dtq"), 0);
  EXPECT_EQ(dumb_->verbosity, verbosity_ - 1);
  EXPECT_EQ(settings().buffer_fragments, 5);
}

TEST_F(InterfaceOptionTest, UnknownInterfaceOrModifierIsRefused) {
  // The refusal is reported through the current interface, and saw() reads it from the capture, so
  // the capture has to be current.
  common::set_current_interface(&*capture_);
  EXPECT_NE(handle_option('i', "\x01"), 0);
  EXPECT_TRUE(capture_->saw("Interface `\x01' is not compiled in."));
  // The interface is selected before its modifiers are read.
  EXPECT_NE(handle_option('i', "dk"), 0);
  EXPECT_EQ(common::current_interface_or_null(), dumb_);
}

TEST_F(OptionsTest, WrdTracerSelection) {
  common::WrdTracer* before = common::current_wrd_tracer_or_null();
  const char* argument_before = wrd::wrd_open_argument();
  // Without this check the comparison below could pass with a null pointer on both sides.
  ASSERT_NE(wrd::find_wrd_tracer('-'), nullptr);
  // The first character selects the tracer and everything after it becomes the argument for
  // opening it.
  ASSERT_EQ(handle_option('W', "-some text"), 0);
  EXPECT_EQ(common::current_wrd_tracer_or_null(), wrd::find_wrd_tracer('-'));
  EXPECT_STREQ(wrd::wrd_open_argument(), "some text");
  EXPECT_NE(handle_option('W', "\x02"), 0);
  EXPECT_TRUE(capture_->saw("WRD Tracer `\x02' is not compiled in."));
  // The fixture resets only the settings, so the tracer and its argument are put back by hand.
  // Assigning to the call works because it returns a reference.
  common::set_current_wrd_tracer(before);
  wrd::wrd_open_argument() = argument_before;
}

TEST_F(OptionsTest, HelpEndsTheProgramWithStatusZero) {
  // In this style the child process starts the test program anew and runs only this test, instead
  // of going on from a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Handling -h ends the process, so it has to run in a child. The child's standard output is
  // discarded to keep the help out of the test report, and a failed redirection exits with 3 so
  // that it cannot pass for the expected 0.
  EXPECT_EXIT(
      {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(3);
        handle_option('h', nullptr);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string golden_help() {
  // The path is joined from the source directory at compile time, so the working directory does
  // not matter. Binary mode keeps the bytes as they are for an exact comparison.
  std::ifstream golden(MELVANOR_SOURCE_DIR "/tests/driver/help.golden", std::ios::binary);
  std::stringstream text;
  text << golden.rdbuf();
  return text.str();
}

// The golden file lists the interfaces, output modes and WRD tracers built into the
// program; adding one to a list means adding its line there.
TEST_F(OptionsTest, HelpMatchesTheGoldenFile) {
  const std::string expected = golden_help();
  // A golden file that cannot be opened gives an empty string rather than an error, so this is
  // where it is noticed.
  ASSERT_FALSE(expected.empty());
  // The help contains the program name, which depends on how the tests were started. It is set to
  // the name used in the golden file and restored after printing; the copy is needed because the
  // buffer itself is overwritten.
  std::string saved_name = common::run_state().program_name;
  std::snprintf(common::run_state().program_name, sizeof common::run_state().program_name, "melvanor");
  ::testing::internal::CaptureStdout();
  // Printing directly returns to the test, unlike -h through the handler, so the output can be
  // captured in this process.
  print_help();
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The saved name is passed through "%s" so that a percent sign in it is not taken as a format.
  std::snprintf(common::run_state().program_name, sizeof common::run_state().program_name, "%s",
                saved_name.c_str());
  EXPECT_EQ(printed, expected);
}

// The program itself: -h prints the help and ends with 0 before the options after it
// are looked at (100 is no sampling rate, -Z no option at all).
TEST(OptionsProgramTest, HelpEndsTheRunBeforeLaterOptions) {
  // Dropping standard error keeps it out of the test report; the pipe carries standard output
  // only.
  std::string command = std::string(MELVANOR_BINARY) + " -h -s 100 -Z 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[4096];
  // Reads until the program closes its end, before pclose waits for it; a program still writing
  // into a full pipe could not finish. The buffer has no terminating zero, so the length is passed
  // along.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, got);
  int status = pclose(pipe);
  // pclose returns a wait status and not the exit code, which can be taken out only if the program
  // ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(printed, golden_help());
}

}  // namespace
}  // namespace melvanor::driver
