#include <gtest/gtest.h>

#include "io/WildcardMatch.h"

namespace melvanor::io {
namespace {

TEST(WildcardMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool ignore_case;
    int32_t expected;
  };
  const Case cases[] = {
      {"*", "", false, 1},
      {"*.mid", "song.mid", false, 1},
      {"*.mid", "song.MID", false, -1},  // the star ran the name out
      {"*.mid", "song.MID", true, 1},
      {"s?ng.mid", "sung.mid", false, 1},
      {"*a*b", "xxaxxbxb", false, 1},
      {"a*b*c", "abxbxc", false, 1},
      {"a*b*c", "abxbx", false, -1},  // the name ends while the pattern goes on
      {"song", "songs", false, 0},
      {"[a-c]x", "bx", false, 1},
      {"[!a-c]x", "bx", false, 0},
      {"[!a-c]x", "dx", false, 1},
      {"[]]", "]", false, 1},
      {"[-a]", "-", false, 1},
      {"[A-C]x", "bx", true, 1},
      {"\\x41B", "AB", false, 1},
      {"\\*", "*", false, 1},
      {"\\*", "a", false, 0},
      // Patterns that end early are never read past their end.
      {"[abc", "a", false, 0},
      {"a\\x4", "ax4", false, 1},  // "\x" without two hex digits is a plain 'x'
      {"a\\", "a", false, -1},
      {"[a-", "a", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name, c.ignore_case), c.expected);
  }
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // A backtracking matcher that recursed at every '*' would take ages here.
  const std::string name(2000, 'a');
  EXPECT_EQ(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str(), false), -1);
}

}  // namespace
}  // namespace melvanor::io
