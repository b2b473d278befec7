#include "io/WildcardMatch.h"

#include <cstring>

namespace melvanor::io {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned char fold(unsigned char c, bool ignore_case) {
  return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// One literal character at p (an escape or a plain character); advances p. Returns
// -1 at the end of the pattern.
int literal(const char*& p) {
  if (*p == '\0') return -1;
  if (*p != '\\') return static_cast<unsigned char>(*p++);
  ++p;
  if (*p == '\0') return -1;
  if (*p == 'x' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
    const int value = hex_value(p[1]) * 16 + hex_value(p[2]);
    p += 3;
    return value;
  }
  return static_cast<unsigned char>(*p++);
}

// Matches one character against the bracket expression at p (just after '['); moves p
// past the closing ']'. Returns 1 or 0, or -1 when the expression is not closed.
int match_set(const char*& p, unsigned char c, bool ignore_case) {
  bool negate = false;
  if (*p == '!') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  for (;;) {
    if (*p == '\0') return -1;
    if (*p == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    const int low = literal(p);
    if (low < 0) return -1;
    int high = low;
    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
      ++p;
      high = literal(p);
      if (high < 0) return -1;
    }
    const unsigned char lc = fold(static_cast<unsigned char>(low), ignore_case);
    const unsigned char hc = fold(static_cast<unsigned char>(high), ignore_case);
    const unsigned char fc = fold(c, ignore_case);
    if ((fc >= lc && fc <= hc) || (c >= low && c <= high)) found = true;
  }
  return found != negate ? 1 : 0;
}

}  // namespace

int32_t wildcard_match(const char* pattern, const char* name, bool ignore_case) {
  if (pattern == nullptr || name == nullptr) return 0;
  if (std::strcmp(pattern, "*") == 0) return 1;
  // Backtracking to the last '*' only: each '*' retries from one character further,
  // so the work stays within pattern length times name length.
  const char* p = pattern;
  const char* n = name;
  const char* star_p = nullptr;
  const char* star_n = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 1;
      star_p = p;
      star_n = n;
      continue;
    }
    if (*n == '\0') {
      if (*p == '\0') return 1;
      return -1;
    }
    bool ok = false;
    const char* next = p;
    if (*p == '\0') {
      ok = false;
    } else if (*p == '?') {
      ok = true;
      ++next;
    } else if (*p == '[') {
      ++next;
      const int r = match_set(next, static_cast<unsigned char>(*n), ignore_case);
      if (r < 0) return 0;
      ok = r == 1;
    } else {
      const int c = literal(next);
      ok = c >= 0 && fold(static_cast<unsigned char>(c), ignore_case) == fold(static_cast<unsigned char>(*n), ignore_case);
    }
    if (ok) {
      p = next;
      ++n;
      continue;
    }
    if (star_p == nullptr) return 0;
    p = star_p;
    n = ++star_n;
  }
}

bool has_wildcard(const char* text) { return text != nullptr && std::strpbrk(text, "*?[\\") != nullptr; }

}  // namespace melvanor::io
