/*
 * Small independent helpers that compare name endings, split and copy text and mask control
 * characters in caller-owned buffers. Only jis_output_selected depends on outside state, the
 * output text code setting.
 */
#include "common/TextUtil.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/Settings.h"

namespace melvanor::common {

int32_t has_suffix(const char* name, const char* suffix, int32_t also_gz) {
  if (name == nullptr || suffix == nullptr) return 0;
  size_t n = std::strlen(name);
  size_t s = std::strlen(suffix);
  if (n > s && strcasecmp(name + n - s, suffix) == 0) return 1;
  // For "song.mid.gz" and ".mid", n is 11 and s is 4: ".gz" is compared at 8 and ".mid" at 4.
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
    // The scan stops once max fields exist, so the last one keeps its separators: "a,b,c" with max
    // 2 gives "a" and "b,c".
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

namespace {
bool is_jis_designation(const char* p, size_t left) {
  if (left < 3 || p[0] != '\x1b') return false;
  if (p[1] == '$') return p[2] == '@' || p[2] == 'B';
  if (p[1] == '(') return p[2] == 'B' || p[2] == 'J' || p[2] == 'H' || p[2] == 'I';
  return false;
}
}  // namespace

void mask_terminal_controls(char* text, size_t length, bool keep_jis_designations) {
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The unsigned value lets bytes from 0x80 up pass, as multi-byte text needs.
    if (c >= 0x20 && c != 0x7F) continue;
    if (c == '\t') continue;
    if (keep_jis_designations && is_jis_designation(text + i, length - i)) {
      // With the loop's own step this passes all three bytes of the designation.
      i += 2;
      continue;
    }
    text[i] = '.';
  }
}

bool jis_output_selected() {
  // The first matching rule of the output-code derivation decides; only the two JIS
  // rules give ISO-2022-JP.
  const std::string& code = settings().output_text_code;
  auto has = [&](const char* part) { return code.find(part) != std::string::npos; };
  // The order of the tests matters: "SJIS" also contains "JIS", so it must be turned down before
  // the last line.
  if (has("AUTO") || has("ASCII") || has("ascii") || has("NOCNV") || has("nocnv")) return false;
  if (has("EUC") || has("euc") || has("ujis") || code == "japanese") return false;
  if (has("SJIS") || has("sjis")) return false;
  return has("JIS") || has("jis");
}

int32_t copy_text(char* destination, const char* source, int32_t size) {
  if (size <= 0) return 0;
  // A null source is copied as the empty text.
  size_t n = source ? std::strlen(source) : 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  if (n > 0) std::memcpy(destination, source, n);
  destination[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace melvanor::common
