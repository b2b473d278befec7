/*
 * Small C-string helpers: a suffix test that ignores case, an in-place field splitter and a copy
 * that truncates to fit.
 */
#include "platform/TextUtil.h"

#include <strings.h>

#include <cstring>

namespace melvanor::platform {

int32_t has_suffix(const char* name, const char* suffix, int32_t also_gz) {
  if (name == nullptr || suffix == nullptr) return 0;
  size_t n = std::strlen(name);
  size_t s = std::strlen(suffix);
  if (n > s && strcasecmp(name + n - s, suffix) == 0) return 1;
  // For "a.mid.gz" and ".mid", 8 > 4 + 3 holds and the comparison starts at 8 - 3 - 4 = 1.
  if (also_gz && n > s + 3 && strcasecmp(name + n - 3, ".gz") == 0 &&
      strncasecmp(name + n - 3 - s, suffix, s) == 0) {
    return 1;
  }
  return 0;
}

int32_t split_fields(char* text, char** fields, int32_t max) {
  static char empty[] = "";
  int32_t count = 0;
  if (text != nullptr && max > 0) {
    fields[count++] = text;
    // Stops once max fields exist, so the last one keeps its separators: "a,b;c" with max 2 gives
    // "a" and "b;c".
    for (char* p = text; *p != '\0' && count < max; ++p) {
      if (*p == ',' || *p == ';') {
        *p = '\0';
        fields[count++] = p + 1;
      }
    }
  }
  for (int32_t i = count; i < max; ++i) fields[i] = empty;
  return count;
}

int32_t copy_text(char* destination, const char* source, int32_t size) {
  if (size <= 0) return 0;
  size_t n = source ? std::strlen(source) : 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  if (n > 0) std::memcpy(destination, source, n);
  destination[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace melvanor::platform
