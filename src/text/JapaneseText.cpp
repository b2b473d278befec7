/*
 * Turns song text in Japanese codes into what the terminal can show. convert_display_text() passes
 * printable ASCII straight through and otherwise picks between masking and convert_with_setting(),
 * which resolves the user's setting to a code name and calls convert_japanese() or a masking
 * routine. The resolved names are cached in g_names, so reset_output_code_cache() must follow a
 * change of the setting, or the old names stay in use. display_text() wraps this path for
 * std::string. The functions taking two buffers work in place when the destination is null or
 * equals the source.
 */
#include "text/JapaneseText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "common/Memory.h"
#include "common/Settings.h"
#include "text/CodeConverter.h"

namespace melvanor::text {

const char* const kKeepKanaMarker = "\x01keep-kana";

namespace {

constexpr size_t kStaticWorkSize = 512;

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Lower-cases the text and drops '-' and '_', so "ja_JP.UTF-8" reads "jajp.utf8".
std::string folded(const char* text) {
  std::string out;
  for (; *text; ++text) {
    if (*text == '-' || *text == '_') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
  }
  return out;
}

// Compares the content as well as the address, so a copy of the marker is recognised too; null is
// not the marker.
bool is_keep_kana_marker(const char* name) {
  return name == kKeepKanaMarker || (name != nullptr && std::strcmp(name, kKeepKanaMarker) == 0);
}

constexpr OutputCodeNames kSjisNames = {"SJIS", "SJISK"};
constexpr OutputCodeNames kEucNames = {"EUC", "EUCK"};
constexpr OutputCodeNames kUtf8Names = {"UTF8", "UTF8K"};
constexpr OutputCodeNames kAsciiNames = {"ASCII", "ASCII"};

// The terminal's code from the locale environment (LC_ALL, LC_CTYPE, LANG: the first
// one set wins): UTF-8, or a Japanese code. Any other terminal (C, POSIX, ISO-8859-x)
// shows Japanese codes as garbage, and Shift_JIS lead bytes include 0x9B, which such a
// terminal may take for a control sequence: there texts are masked to ASCII.
OutputCodeNames locale_names() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty value counts as unset: with LC_ALL="" the search goes on to LC_CTYPE.
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale == nullptr) return kAsciiNames;
  const std::string name = folded(locale);
  auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
  if (has("utf8")) return kUtf8Names;
  if (has("eucjp") || has("ujis")) return kEucNames;
  if (has("sjis") || has("shiftjis") || has("cp932")) return kSjisNames;
  // Japanese without a code set named is EUC-JP, as the C library has it.
  if ((name == "ja" || name.rfind("jajp", 0) == 0 || name == "japanese") && name.find('.') == std::string::npos)
    return kEucNames;
  // "ja_JP" folds to "jajp" and has already given EUC, "ja_JP.UTF-8" UTF-8. A Japanese locale that
  // names some other code set after the '.' ends here.
  return kAsciiNames;
}

// The tests look for parts of the setting, so their order matters: "SJIS" contains "JIS" and must
// be tried first, and "JISK" must come before "JIS", which would match it as well. A setting that
// matches nothing is treated as NOCNV, which masks control characters but converts nothing.
OutputCodeNames derive_names(const std::string& setting) {
  const char* s = setting.c_str();
  const std::string lower = folded(s);
  if (setting.empty() || lower.find("auto") != std::string::npos) return locale_names();
  if (contains(s, "ASCII") || contains(s, "ascii")) return {"ASCII", "ASCII"};
  if (contains(s, "NOCNV") || contains(s, "nocnv")) return {"NOCNV", "NOCNV"};
  if (lower.find("utf8") != std::string::npos) return kUtf8Names;
  if (contains(s, "EUC") || contains(s, "euc") || contains(s, "ujis")) return kEucNames;
  if (setting == "japanese") return kEucNames;
  if (contains(s, "SJIS") || contains(s, "sjis")) return kSjisNames;
  if (contains(s, "JISk") || contains(s, "JISK") || contains(s, "jisk")) return {"JISK", "JISK"};
  if (contains(s, "JIS") || contains(s, "jis")) return {"JIS", "JISK"};
  if (setting == "ja") return kEucNames;
  return {"NOCNV", "NOCNV"};
}

// False until the names are first needed. The names point to string literals, so copies handed out
// earlier stay usable after a reset.
bool g_names_valid = false;
OutputCodeNames g_names{};

// Copies at most size - 1 bytes, with control characters shown as '.'.
void copy_masked(char* source, char* destination, int32_t size) {
  // Needs size >= 1, because the closing NUL is written even when nothing is copied; the callers
  // check this.
  char* to = destination != nullptr ? destination : source;
  int32_t i = 0;
  for (; i + 1 < size && source[i] != '\0'; ++i)
    to[i] = static_cast<char>(mask_control(static_cast<unsigned char>(source[i])));
  to[i] = '\0';
}

// An empty text passes. ISO-2022-JP text does not, although it is 7-bit, because its escape
// sequences start with 0x1B.
bool is_printable_ascii(const char* text) {
  for (; *text; ++text) {
    const auto b = static_cast<unsigned char>(*text);
    if (b < 32 || b > 126) return false;
  }
  return true;
}

}  // namespace

void reset_output_code_cache() { g_names_valid = false; }

OutputCodeNames output_code_names() {
  if (!g_names_valid) {
    g_names = derive_names(common::settings().output_text_code);
    g_names_valid = true;
  }
  return g_names;
}

void convert_display_text(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name) {
  if (size <= 0) return;
  if (destination == source) destination = nullptr;
  if (is_printable_ascii(source)) {
    char* to = destination != nullptr ? destination : source;
    const size_t length = std::strlen(source);
    // Leaves room for the NUL: 12 characters with size 10 give n = 9, while 5 characters with size
    // 6 are copied whole.
    const size_t n = length < static_cast<size_t>(size) ? length : static_cast<size_t>(size) - 1;
    if (to != source) std::memcpy(to, source, n);
    to[n] = '\0';
    return;
  }
  // With no name or the marker, the setting decides, and it may itself resolve to NOCNV or ASCII.
  // Those two are handled below only when named by the caller.
  if (output_name == nullptr || is_keep_kana_marker(output_name))
    convert_with_setting(source, destination, size, input_name, output_name);
  else if (strcasecmp(output_name, "nocnv") == 0)
    copy_masked(source, destination, size);
  else if (strcasecmp(output_name, "ascii") == 0)
    mask_control_chars(source, destination, size, "ASCII");
  else
    convert_with_setting(source, destination, size, input_name, output_name);
}

std::string display_text(const std::string& raw, size_t max_length) {
  // The converters take a writable, NUL-terminated buffer, hence the copy. A NUL inside raw ends
  // the text there.
  std::vector<char> source(raw.begin(), raw.end());
  source.push_back('\0');
  // A 4-byte text gets 5 * 4 + 16 = 36 bytes plus one for the NUL. The minimum is taken before
  // adding 1, so the default SIZE_MAX does not wrap to 0; a max_length of 0 leaves room for the
  // NUL alone.
  const size_t room = std::min(5 * raw.size() + 16, max_length) + 1;
  std::vector<char> result(room);
  convert_display_text(source.data(), result.data(), static_cast<int32_t>(room), nullptr, nullptr);
  result[room - 1] = '\0';
  return std::string(result.data());
}

void convert_with_setting(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name) {
  // An explicit code name bypasses the setting and its cache.
  if (output_name != nullptr && !is_keep_kana_marker(output_name)) {
    convert_japanese(source, destination, size, input_name, output_name);
    return;
  }
  const OutputCodeNames names = output_code_names();
  const char* name = output_name == nullptr ? names.display : names.keep_kana;
  if (std::strcmp(name, "NOCNV") == 0) {
    if (size > 0) copy_masked(source, destination == source ? nullptr : destination, size);
  } else if (std::strcmp(name, "ASCII") == 0) {
    mask_control_chars(source, destination, size, name);
  } else {
    convert_japanese(source, destination, size, input_name, name);
  }
}

void mask_control_chars(char* source, char* destination, int32_t size, const char* name) {
  if (size <= 0) return;
  if (destination == source) destination = nullptr;
  const char* setting = name != nullptr ? name : common::settings().output_text_code.c_str();
  if (!contains(setting, "ASCII") && !contains(setting, "ascii")) {
    copy_masked(source, destination, size);
    return;
  }
  char* to = destination != nullptr ? destination : source;
  int32_t i = 0;
  for (; i + 1 < size && source[i] != '\0'; ++i) {
    const auto b = static_cast<unsigned char>(source[i]);
    // Works byte by byte, so a two-byte character may leave its second half visible: Shift_JIS
    // 0x83 0x41 becomes ".A".
    to[i] = b < 32 || b > 126 ? '.' : static_cast<char>(b);
  }
  to[i] = '\0';
}

char* convert_japanese(char* source, char* destination, int32_t size, const char* input_name,
                       const char* output_name) {
  if (size == 0) return source;
  const size_t length = std::strlen(source);
  // A negative size stands for a buffer the caller has made this large: 10 source bytes need 33.
  const size_t capacity = size < 0 ? 2 * length + 13 : static_cast<size_t>(size);
  const auto* text = reinterpret_cast<const unsigned char*>(source);
  const InputCode input = input_code_for(input_name);
  const OutputChoice output = output_choice_for(output_name);
  if (destination != nullptr && destination != source) {
    convert_text(text, length, destination, capacity, input, output);
    return destination;
  }
  // In place: built in a work area, then copied back over the source (which the
  // caller sized to hold `capacity` bytes).
  char small[kStaticWorkSize];
  // Up to 512 bytes fit the stack buffer; from 513 on the work area comes from the heap and must
  // be freed below.
  char* work = capacity <= kStaticWorkSize
                   ? small
                   : static_cast<char*>(common::guarded_alloc_unlimited(capacity));
  const size_t written = convert_text(text, length, work, capacity, input, output);
  // The count leaves out the NUL, so one more byte is copied to terminate the source.
  std::memcpy(source, work, written + 1);
  if (work != small) common::guarded_free(work);
  return source;
}

}  // namespace melvanor::text
