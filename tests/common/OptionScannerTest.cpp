/*
 * Runs scan_option over word lists and checks each result, its argument and the place where the
 * scan stops. The scanner keeps its position in the one object option_scanner() returns, so each
 * test resets it first and then calls scan_option until it returns -1 or '?'.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/OptionScanner.h"

namespace melvanor::common {
namespace {

// A letter followed by a colon takes an argument: "-a" is a flag, "-A" needs a value.
constexpr const char* kOptions = "A:aB:b:C:c:D:d:eE:Ffg:hI:i:jL:n:O:o:P:p:Q:R:rS:s:t:UW:w:x:";

struct Step {
  int32_t result;
  const char* argument;  // none when the option takes no argument
};

struct ScanCase {
  const char* name;
  std::vector<std::string> words;  // after the program name
  std::vector<Step> steps;         // the results before -1
  int32_t index_at_end;            // option_index once -1 was returned
  bool reports_error;
};

class OptionScannerCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OptionScannerCases, Scans) {
  const ScanCase& c = GetParam();
  // The scanner takes writable words. The pointers below point into these strings, so storage must
  // not grow once they are taken.
  std::vector<std::string> storage = {"melvanor"};
  storage.insert(storage.end(), c.words.begin(), c.words.end());
  std::vector<char*> argv;
  // No null pointer is put at the end; the scan has to stop by argc.
  for (std::string& w : storage) argv.push_back(w.data());
  auto argc = static_cast<int32_t>(argv.size());

  option_scanner() = OptionScanner{};
  ::testing::internal::CaptureStderr();
  for (const Step& step : c.steps) {
    ASSERT_EQ(scan_option(argc, argv.data(), kOptions), step.result);
    if (step.argument == nullptr) {
      EXPECT_EQ(option_scanner().option_argument, nullptr);
    } else {
      EXPECT_STREQ(option_scanner().option_argument, step.argument);
    }
  }
  // Cases that end in '?' stop there, so their index_at_end is not looked at.
  bool errored = c.reports_error;
  if (!errored) {
    EXPECT_EQ(scan_option(argc, argv.data(), kOptions), -1);
    EXPECT_EQ(option_scanner().option_index, c.index_at_end);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, errored ? "get command line option: Invalid argument\n" : "");
}

// The index counts the program name as 0. For "-aeo out.wav x.mid" the scan gives a, e, and o with
// the next word as its argument, then stops at 3, the place of x.mid. A lone "-" or "--" is
// stepped over, while an ordinary word is not.
INSTANTIATE_TEST_SUITE_P(
    Words, OptionScannerCases,
    ::testing::Values(
        ScanCase{"FlagThenArgumentInNextWord",
                 {"-a", "-A", "50", "song.mid"},
                 {{'a', nullptr}, {'A', "50"}},
                 4,
                 false},
        ScanCase{"ArgumentInTheSameWord", {"-idt", "song.mid"}, {{'i', "dt"}}, 2, false},
        ScanCase{"ClusterOfFlagsThenArgument",
                 {"-aeo", "out.wav", "x.mid"},
                 {{'a', nullptr}, {'e', nullptr}, {'o', "out.wav"}},
                 3,
                 false},
        ScanCase{"ANonOptionEndsTheScanAndStays", {"song.mid", "-a"}, {}, 1, false},
        ScanCase{"ALoneDashEndsTheScanAndIsSkipped", {"-a", "-", "-"}, {{'a', nullptr}}, 3, false},
        ScanCase{"DoubleDashEndsTheScanAndIsSkipped", {"--", "-a"}, {}, 2, false},
        ScanCase{"AWordBeginningWithDoubleDashIsSkipped", {"--verbose", "x.mid"}, {}, 2, false},
        ScanCase{"AnArgumentMayBeginWithADash", {"-o", "-", "x.mid"}, {{'o', "-"}}, 3, false},
        ScanCase{"NoWordsAtAll", {}, {}, 1, false},
        ScanCase{"UnknownLetter", {"-z", "x.mid"}, {{'?', nullptr}}, 0, true},
        ScanCase{"ColonIsNeverALetter", {"-:"}, {{'?', nullptr}}, 0, true},
        ScanCase{"MissingArgumentAtTheEnd", {"-a", "-o"}, {{'a', nullptr}, {'?', nullptr}}, 0, true}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// The index becomes 2, equal to argc, although the argument is missing. The next call then returns
// -1 instead of reading past the last word.
TEST(OptionScanner, AnErrorMovesPastTheWordButNotPastTheEnd) {
  std::vector<std::string> storage = {"melvanor", "-o"};
  std::vector<char*> argv = {storage[0].data(), storage[1].data()};
  option_scanner() = OptionScanner{};
  option_scanner().option_errors = 0;  // silent
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(scan_option(2, argv.data(), kOptions), '?');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(option_scanner().option_index, 2);
  EXPECT_EQ(scan_option(2, argv.data(), kOptions), -1);
}

}  // namespace
}  // namespace melvanor::common
