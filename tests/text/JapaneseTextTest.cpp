#include "text/JapaneseText.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "text/JisTables.h"

namespace melvanor::text {
namespace {

// Sets the output code setting and the locale environment for one test, and puts
// both back afterwards.
class TextCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_setting_ = common::settings().output_text_code;
    for (const char* v : kLocaleVariables) {
      const char* value = std::getenv(v);
      saved_env_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    use("AUTO", "C");
  }
  void TearDown() override {
    common::settings().output_text_code = saved_setting_;
    for (size_t i = 0; i < 3; ++i) {
      if (saved_env_[i])
        setenv(kLocaleVariables[i], saved_env_[i]->c_str(), 1);
      else
        unsetenv(kLocaleVariables[i]);
    }
    reset_output_code_cache();
  }
  // The setting, and LANG (LC_ALL and LC_CTYPE cleared unless given).
  static void use(const char* setting, const char* lang, const char* lc_all = nullptr,
                  const char* lc_ctype = nullptr) {
    common::settings().output_text_code = setting;
    auto put = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    put("LANG", lang);
    put("LC_ALL", lc_all);
    put("LC_CTYPE", lc_ctype);
    reset_output_code_cache();
  }
  static constexpr const char* kLocaleVariables[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved_setting_;
  std::vector<std::optional<std::string>> saved_env_;
};

// The display conversion of `text` into an exactly sized buffer (so a sanitizer sees
// any write beyond it).
std::string display(const std::string& text, const char* output_name = nullptr,
                    int32_t size = 256) {
  std::vector<char> source(text.begin(), text.end());
  source.push_back('\0');
  std::vector<char> out(static_cast<size_t>(size), '\x7f');
  convert_display_text(source.data(), out.data(), size, nullptr, output_name);
  return std::string(out.data());
}

std::string convert(const std::string& text, const char* input_name, const char* output_name,
                    int32_t size = 4096) {
  std::vector<char> source(text.begin(), text.end());
  source.push_back('\0');
  std::vector<char> out(static_cast<size_t>(size), '\x7f');
  convert_japanese(source.data(), out.data(), size, input_name, output_name);
  EXPECT_NE(std::memchr(out.data(), 0, out.size()), nullptr);
  return std::string(out.data());
}

// The system's own converter, for fixtures written from readable UTF-8.
std::string iconv_text(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* op = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &op, &out_left);
  if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "";
  out.resize(out.size() - out_left);
  return out;
}

TEST_F(TextCodeTest, SettingGivesTheEffectiveNames) {
  struct Case {
    const char* setting;
    const char* lang;
    const char* lc_all;
    const char* display;
    const char* keep_kana;
  } cases[] = {
      // Outside UTF-8 and Japanese locales the terminal shows neither: masked to ASCII.
      {"AUTO", "C", nullptr, "ASCII", "ASCII"},
      {"auto", "POSIX", nullptr, "ASCII", "ASCII"},
      {"", "de_DE.ISO-8859-1", nullptr, "ASCII", "ASCII"},
      {"auto", nullptr, nullptr, "ASCII", "ASCII"},
      {"AUTO", "en_US.UTF-8", nullptr, "UTF8", "UTF8K"},
      {"Auto", "ja_JP.eucJP", nullptr, "EUC", "EUCK"},
      {"auto", "ja_JP", nullptr, "EUC", "EUCK"},  // the C library's code set for ja_JP
      {"auto", "ja_JP.SJIS", nullptr, "SJIS", "SJISK"},
      {"auto", "ja_JP.eucJP", "C.UTF-8", "UTF8", "UTF8K"},  // LC_ALL wins over LANG
      {"ASCII", "C.UTF-8", nullptr, "ASCII", "ASCII"},
      {"nocnv", "C", nullptr, "NOCNV", "NOCNV"},
      {"ujis", "C", nullptr, "EUC", "EUCK"},
      {"japanese", "C", nullptr, "EUC", "EUCK"},
      {"Japanese", "C", nullptr, "NOCNV", "NOCNV"},
      {"sjis", "C", nullptr, "SJIS", "SJISK"},
      {"JISK", "C", nullptr, "JISK", "JISK"},
      {"jis", "C", nullptr, "JIS", "JISK"},
      {"ja", "C", nullptr, "EUC", "EUCK"},
      {"utf8", "C", nullptr, "UTF8", "UTF8K"},
      {"latin1", "C", nullptr, "NOCNV", "NOCNV"},
  };
  for (const Case& c : cases) {
    use(c.setting, c.lang, c.lc_all);
    OutputCodeNames names = output_code_names();
    EXPECT_STREQ(names.display, c.display) << c.setting << " " << c.lang;
    EXPECT_STREQ(names.keep_kana, c.keep_kana) << c.setting << " " << c.lang;
  }
}

TEST_F(TextCodeTest, DisplayTextFollowsTheSetting) {
  const std::string sjis_nihon = "\x93\xfa\x96\x7b";  // "Nihon" in Shift_JIS
  struct Case {
    const char* setting;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ASCII", "Song Title 1", "Song Title 1"},
      {"EUC", "Song Title 1", "Song Title 1"},
      {"JISK", "Song Title 1", "Song Title 1"},
      {"ASCII", "\tA\x88\x9f", ".A.."},
      {"EUC", "\xb6\xde", "\xa5\xac"},                                // half-width ka + mark: ga
      {"JISK", "A\xb1\xb2", "A\x1b(I\x31\x32\x1b(B"},                 // kept, 7-bit
      {"JIS", "A\xb1", "A\x1b$B\x25\x22\x1b(B"},                      // widened
      {"AUTO", sjis_nihon, "...{"},                                   // C locale: ASCII
      {"auto", "\xc6\xfc\xcb\xdc", "...."},
      {"japanese", sjis_nihon, "\xc6\xfc\xcb\xdc"},
      {"Japanese", sjis_nihon, sjis_nihon},                           // no conversion
      {"nocnv", "x\x07" + sjis_nihon, "x." + sjis_nihon},             // controls still masked
      {"utf8", sjis_nihon, "\xe6\x97\xa5\xe6\x9c\xac"},
      {"SJIS", "line\r\n\x1b[31m\x7f", "line\r\n.[31m."},              // no raw terminal controls
  };
  for (const Case& c : cases) {
    use(c.setting, "C");
    EXPECT_EQ(display(c.input), c.expected) << c.setting << " " << c.input;
  }
}

TEST_F(TextCodeTest, ExplicitOutputNamesAndTheKeepKanaMarker) {
  use("EUC", "C");
  EXPECT_EQ(display("\xb6\xde", kKeepKanaMarker), "\x8e\xb6\x8e\xde");
  EXPECT_EQ(display("\xb6\xde", "sjisk"), "\xb6\xde");
  EXPECT_EQ(display("\xb6\xde", "NoCnv"), "\xb6\xde");
  EXPECT_EQ(display("\t\xb6", "Ascii"), "..");
  // At most size - 1 characters, also on the plain ASCII path.
  EXPECT_EQ(display("abcdef", nullptr, 4), "abc");
  EXPECT_EQ(display("\xb6\xb6\xb6", nullptr, 5), "\xa5\xab\xa5\xab");
}

TEST_F(TextCodeTest, InPlaceForms) {
  use("ASCII", "C");
  char masked[] = "\tA\x88\x9f";
  mask_control_chars(masked, nullptr, sizeof masked, nullptr);  // name: the setting
  EXPECT_STREQ(masked, ".A..");

  char same[] = "\xb6\xde";
  EXPECT_EQ(convert_japanese(same, nullptr, 0, nullptr, "EUC"), same);  // size 0: untouched
  EXPECT_STREQ(same, "\xb6\xde");

  // Size -1 in place: the caller's buffer holds 2 x length + 13 bytes.
  std::vector<char> buffer(2 * 2 + 13, '\0');
  std::memcpy(buffer.data(), "\xb6\xde", 3);
  EXPECT_EQ(convert_japanese(buffer.data(), nullptr, -1, "SJIS", "EUC"), buffer.data());
  EXPECT_STREQ(buffer.data(), "\xa5\xac");
}

TEST_F(TextCodeTest, HalfWidthKatakanaWidening) {
  struct Case {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"\xb6\xde\xb2\xc4\xde", "ガイド"},
      {"\xca\xdf\xcb\xdf", "パピ"},
      {"\xb3\xde", "ヴ"},
      {"\xb1\xde", "ア゛"},        // no combined form: the mark on its own
      {"\xdf\xb6", "゜カ"},         // a leading mark stays a mark
      {"\xb6" "A\xde", "カA゛"},    // the mark must follow at once
      {"\xa1\xa2\xa3\xa4\xa5\xb0", "。「」、・ー"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.sjis, "SJIS", "UTF8"), c.utf8) << c.utf8;
  EXPECT_EQ(convert("\xb6\xde", "SJIS", "UTF8K"), "ｶﾞ");
}

TEST_F(TextCodeTest, EveryJisCharacterSurvivesSjisEucJisSjis) {
  iconv_t reference = iconv_open("SJIS", "EUC-JP");
  ASSERT_NE(reference, reinterpret_cast<iconv_t>(-1));
  int32_t checked_against_iconv = 0;
  for (int row = 1; row <= 84; ++row) {
    std::string sjis, euc, jis = "\x1b$B";
    for (int cell = 1; cell <= 94; ++cell) {
      const auto j1 = static_cast<uint8_t>(0x20 + row), j2 = static_cast<uint8_t>(0x20 + cell);
      JisPair s = jis_to_sjis(j1, j2);
      sjis += static_cast<char>(s.first);
      sjis += static_cast<char>(s.second);
      euc += static_cast<char>(j1 | 0x80);
      euc += static_cast<char>(j2 | 0x80);
      jis += static_cast<char>(j1);
      jis += static_cast<char>(j2);
      // Where the system knows the character, its Shift_JIS must agree.
      char in[2] = {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)}, out[4];
      char* ip = in;
      char* op = out;
      size_t il = 2, ol = 4;
      iconv(reference, nullptr, nullptr, nullptr, nullptr);
      if (iconv(reference, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 2) {
        EXPECT_EQ(static_cast<uint8_t>(out[0]), s.first) << row << "-" << cell;
        EXPECT_EQ(static_cast<uint8_t>(out[1]), s.second) << row << "-" << cell;
        ++checked_against_iconv;
      }
    }
    jis += "\x1b(B";
    const std::string as_euc = convert(sjis, "SJIS", "EUC");
    EXPECT_EQ(as_euc, euc) << "row " << row;
    const std::string as_jis = convert(as_euc, "EUC", "JIS");
    EXPECT_EQ(as_jis, jis) << "row " << row;
    EXPECT_EQ(convert(as_jis, "JIS", "SJIS"), sjis) << "row " << row;
  }
  iconv_close(reference);
  EXPECT_GT(checked_against_iconv, 6800);  // the assigned characters of JIS X 0208
}

// Song titles in the three input codes, made by the system's iconv from UTF-8.
TEST_F(TextCodeTest, DetectionReadsRealTitlesInEachCode) {
  const char* titles[] = {
      "上を向いて歩こう (1961)",
      "荒城の月 ／ 滝廉太郎",
      "さくらさくら",
      "春の小川は、さらさら行くよ。",
      "赤とんぼ 第2番",
  };
  for (const char* title : titles) {
    for (const char* code : {"SJIS", "EUC-JP", "ISO-2022-JP"}) {
      const std::string input = iconv_text(title, code, "UTF-8");
      ASSERT_FALSE(input.empty()) << code;
      EXPECT_EQ(convert(input, nullptr, "UTF8"), title) << code;
      EXPECT_EQ(convert(input, nullptr, "EUC"), iconv_text(title, "EUC-JP", "UTF-8")) << code;
      EXPECT_EQ(convert(input, nullptr, "SJIS"), iconv_text(title, "SJIS", "UTF-8")) << code;
    }
  }
  // Vendor characters of Shift_JIS reach UTF-8 too.
  EXPECT_EQ(convert("\x87\x40\xed\x40", nullptr, "UTF8"), "①纊");
}

TEST_F(TextCodeTest, JisReaderEscapesAndShifts) {
  struct Case {
    std::string input;
    std::string euck;
  } cases[] = {
      {"\x1b$@\x30\x21\x1b(Jx", "\xb0\xa1x"},              // older JIS X 0208 designation
      {"\x1b(I\x31\x1b(Ba", "\x8e\xb1" "a"},             // katakana set
      {"a\x0e\x31\x32\x0f\x31", "a\x8e\xb1\x8e\xb2" "1"},  // SO / SI
      {"\x1b$B\x30\x21\n\x30\x21", "\xb0\xa1\n\xb0\xa1"},   // a control inside two-byte mode
      {"\x1b$B\x30", ""},                                  // a lone half at the end: dropped
      {"a\x1b$", "a.$"},                                   // incomplete escape at the end
      {"\x1b[2J\x1b$Bx", ".[2J"},                         // unknown escapes show, ESC masked
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.input, "JIS", "EUCK"), c.euck) << c.input;
}

TEST_F(TextCodeTest, MalformedInputIsDroppedNotCopied) {
  struct Case {
    std::string input;
    const char* input_name;
    std::string euc;
  } cases[] = {
      {"\x81\n\x88\x9f", "SJIS", "\n\xb0\xa1"},        // a lead without its trail
      {"\x88\x9f\x88", "SJIS", "\xb0\xa1"},            // a lead at the end
      {"\xf0\x40\x88\x9f", "SJIS", "\xb0\xa1"},        // beyond row 94
      {"\x80\xfd\xff" "a", "SJIS", "a"},               // no Shift_JIS characters
      {"\xb0\xa1\xb0", "EUC", "\xb0\xa1"},
      {"\xb0" "a\x8e" "b", "EUC", "ab"},
      {"\x8f\xb0\xa1\xb0\xa1", "EUC", "\xb0\xa1"},     // JIS X 0212 skipped whole
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.input, c.input_name, "EUC"), c.euc) << c.input;
}

// After a broken character the input code is open again; pairs that both codes accept
// wait for a deciding byte, but at most 32 of them.
TEST_F(TextCodeTest, AmbiguousPairsAreHeldBackAtMost32Times) {
  for (int pairs : {1, 32, 33, 40}) {
    std::string input = "\x88\x9f\xf0\x40";  // Shift_JIS, then a character beyond row 94
    for (int i = 0; i < pairs; ++i) input += "\xe0\xe0";
    input += "\xb0\xa1";  // decides EUC-JP
    std::string expected = "\xb0\xa1";
    if (pairs <= 32) {
      for (int i = 0; i < pairs; ++i) expected += "\xe0\xe0";
      expected += "\xb0\xa1";
    } else {  // the undecided default: Shift_JIS
      for (int i = 0; i < pairs; ++i) expected += "\xe0\xe2";
      expected += "\xa1\xbc\xa1\xa3";  // half-width "-" and "." widened
    }
    EXPECT_EQ(convert(input, nullptr, "EUC"), expected) << pairs;
  }
}

// Every size, for inputs that grow the most in each output code: the result fits and
// is NUL-terminated, ends at a character boundary (a prefix of the full result) and, in
// ISO-2022-JP, always returns to ASCII.
TEST_F(TextCodeTest, OutputNeverOutgrowsItsBuffer) {
  std::string alternating;
  for (int i = 0; i < 12; ++i) alternating += "\xb1" "a";  // half-width ka, ASCII
  const std::string inputs[] = {alternating, "\x93\xfa\x96\x7b" "a\xb6\xde" "b", "\xb1\xb2\xb3"};
  for (const std::string& input : inputs) {
    for (const char* code : {"EUC", "EUCK", "SJIS", "SJISK", "JIS", "JISK", "UTF8", "UTF8K"}) {
      const std::string full = convert(input, "SJIS", code);
      const bool jis = code[0] == 'J';
      for (int32_t size = 1; size <= static_cast<int32_t>(full.size()) + 2; ++size) {
        std::string part = convert(input, "SJIS", code, size);
        ASSERT_LT(part.size(), static_cast<size_t>(size)) << code;
        const size_t last_escape = part.rfind('\x1b');
        if (jis && last_escape != std::string::npos) {
          // Whatever set it entered, the text is back in ASCII at its end.
          ASSERT_EQ(part.compare(last_escape, 3, "\x1b(B"), 0) << code << " size " << size;
          if (full.compare(0, part.size(), part) != 0 && last_escape == part.size() - 3)
            part.resize(last_escape);
        }
        ASSERT_EQ(full.compare(0, part.size(), part), 0) << code << " size " << size;
        if (static_cast<size_t>(size) > full.size()) {
          EXPECT_EQ(part, full);
        }
      }
      if (jis) {
        EXPECT_EQ(full.compare(full.rfind('\x1b'), 3, "\x1b(B"), 0);
      }
    }
  }
  // The growth that 2 x length + 13 does not cover: 24 bytes would need 24 / 2 x 9.
  std::vector<char> buffer(2 * alternating.size() + 13, '\0');
  std::memcpy(buffer.data(), alternating.c_str(), alternating.size() + 1);
  convert_japanese(buffer.data(), nullptr, -1, "SJIS", "JISK");
  const std::string result(buffer.data());
  EXPECT_LT(result.size(), buffer.size());
  EXPECT_LT(result.size(), convert(alternating, "SJIS", "JISK").size());
  EXPECT_EQ(result.compare(result.rfind('\x1b'), 3, "\x1b(B"), 0);
}

}  // namespace
}  // namespace melvanor::text
