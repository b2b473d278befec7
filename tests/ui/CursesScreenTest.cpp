#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "ui/CursesScreen.h"

namespace melvanor::ui {
namespace {

TEST(ScreenText, ControlsNeverReachTheScreen) {
  EXPECT_EQ(screen_text("a\x1b[2Jb\x7f\x01"), "a.[2Jb..");
  EXPECT_EQ(screen_text("tab\tcr\rlf\n"), "tab.cr.lf.");
  EXPECT_EQ(screen_text("tab\tcr\rlf\n\x1b", true), "tab cr lf .");
  EXPECT_EQ(message_window_text("one\ntwo\tthree\r\x1b"), "one.two three .");
  EXPECT_EQ(message_window_text("Text: a\nNot a MIDI file!\n"), "Text: a.Not a MIDI file!\n");
}

// Widths are counted in screen columns of the locale's characters, so no text runs past
// its field; a byte that is no character there shows as '?'.
TEST(ScreenText, FitsTextToColumns) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    std::string text;
    int32_t width;
    std::string fitted;
  };
  const Case cases[] = {
      {"plain", 3, "pla"},
      {"plain", 10, "plain"},
      {"Caf\xc3\xa9!", 4, "Caf\xc3\xa9"},
      {"\xe6\x97\xa5\xe6\x9c\xac", 3, "\xe6\x97\xa5"},  // two characters two columns wide
      {"\xe6\x97\xa5\xe6\x9c\xac", 4, "\xe6\x97\xa5\xe6\x9c\xac"},
      {"a\xff" "b", 3, "a?b"},
      {"a\xc3", 5, "a?"},  // cut inside a character
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_to_width(c.text, c.width), c.fitted) << c.text << " " << c.width;
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(fit_to_width("Caf\xc3\xa9", 10), "Caf??");
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace melvanor::ui
