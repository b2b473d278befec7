/*
 * Checks small text helpers, mostly with tables of cases: suffixes, field splitting, masking of
 * control characters, cut copies and manufacturer names. Helpers that change their text in place
 * get a fresh copy for each case. Only the JIS test changes the shared settings, and it puts them
 * back.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Manufacturer.h"
#include "common/Settings.h"
#include "common/TextUtil.h"

namespace melvanor::common {
namespace {

// The name must be longer than the suffix, so ".mid" alone does not match, nor does ".mid.gz" once
// its .gz is set aside. Case is ignored.
TEST(HasSuffix, Cases) {
  struct Case {
    const char* name;
    const char* suffix;
    int32_t also_gz;
    int32_t expected;
  };
  const Case cases[] = {
      {"song.mid", ".mid", 0, 1},    {"SONG.MID", ".mid", 0, 1},    {".mid", ".mid", 0, 0},
      {"song.mid.gz", ".mid", 0, 0}, {"song.mid.gz", ".mid", 1, 1}, {"song.MID.GZ", ".mid", 1, 1},
      {".mid.gz", ".mid", 1, 0},     {"x.mid.gz", ".mid", 1, 1},    {"song.mod", ".mid", 1, 0},
      {"song.gz", ".mid", 1, 0},     {"mid", ".mid", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_suffix(c.name, c.suffix, c.also_gz), c.expected)
        << c.name << " " << c.suffix << " " << c.also_gz;
  }
}

// Entries beyond the count are set to empty strings, not left unset: "a,b;c" with room for 5 gives
// 3 fields and two empty ones, so a caller may read all of them.
TEST(SplitFields, Cases) {
  struct Case {
    const char* text;
    int32_t max;
    int32_t count;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a,b;c", 5, 3, {"a", "b", "c", "", ""}},
      {"a,b;c", 2, 2, {"a", "b;c"}},  // further separators stay in the last field
      {",,", 3, 3, {"", "", ""}},
      {"", 2, 1, {"", ""}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::vector<char*> fields(static_cast<size_t>(c.max));
    EXPECT_EQ(split_fields(text.data(), fields.data(), c.max), c.count) << c.text;
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_STREQ(fields[i], c.fields[i].c_str()) << c.text;
  }
}

// With keep_jis the escape character survives only as part of a complete character set designation
// such as ESC $ B or ESC ( B. Each masked byte becomes one dot, so the length stays the same.
TEST(MaskTerminalControls, ControlsBecomeDotsExceptLayoutAndJisDesignations) {
  struct Case {
    std::string text;
    bool keep_jis;
    std::string expected;
  };
  const Case cases[] = {
      {"plain\ttext", false, "plain\ttext"},
      {"over\rwrite\nNot a MIDI file!\r\n", false, "over.write.Not a MIDI file!.."},  // CR, LF
      {"\x1b[2Jclear", false, ".[2Jclear"},
      {std::string("a\0b\x07\x7f", 5), false, "a.b.."},
      {"\x1b$B\x30\x21\x1b(B", false, ".$B0!.(B"},
      {"\x1b$B\x30\x21\x1b(B", true, "\x1b$B0!\x1b(B"},
      {"\x1b[31m", true, ".[31m"},              // not a designation, even with JIS output
      {"\x1b(", true, ".("},                    // cut short
      {"\xe3\x81\x82", false, "\xe3\x81\x82"},  // bytes above 127 are text
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    mask_terminal_controls(text.data(), text.size(), c.keep_jis);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(JisOutputSelected, FollowsTheOutputCodeDerivation) {
  // Case does not matter, but the position does: "SJIS" contains JIS and is still refused.
  const std::pair<const char*, bool> cases[] = {{"AUTO", false}, {"jis", true},  {"JISK", true},
                                                {"SJIS", false}, {"EUC", false}, {"ascii", false},
                                                {"UTF8", false}};
  // The settings are shared by the whole test program. EXPECT does not leave the loop, so the old
  // code is restored even after a failure.
  std::string saved = settings().output_text_code;
  for (auto [code, expected] : cases) {
    settings().output_text_code = code;
    EXPECT_EQ(jis_output_selected(), expected) << code;
  }
  settings().output_text_code = saved;
}

// The result is the number of characters stored, 3, not the length of the source, and the fourth
// byte holds the terminator.
TEST(CopyText, CutsToTheBuffer) {
  char small[4];
  EXPECT_EQ(copy_text(small, "melvanor", sizeof small), 3);
  EXPECT_STREQ(small, "mel");
}

TEST(ManufacturerName, LooksUpTheTable) {
  EXPECT_STREQ(manufacturer_name(0x41), "GS");
  EXPECT_STREQ(manufacturer_name(0x43), "XG");
  EXPECT_STREQ(manufacturer_name(0x7E), "GM");
  EXPECT_STREQ(manufacturer_name(0x01), "Sequential Circuits");
  EXPECT_STREQ(manufacturer_name(0x55), "Suzuki Musical Instrument Mfg.");
  // Numbers without an entry give a null pointer, negative ones included, so callers must check
  // before printing.
  EXPECT_EQ(manufacturer_name(0), nullptr);
  EXPECT_EQ(manufacturer_name(0x31), nullptr);
  EXPECT_EQ(manufacturer_name(-1), nullptr);
}

}  // namespace
}  // namespace melvanor::common
