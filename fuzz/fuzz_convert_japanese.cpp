// Japanese text conversion of arbitrary bytes, into every output code, with buffer
// sizes from tiny to the default. Byte 0 picks the size (0: 2 x length + 13), byte 1
// the input name; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Settings.h"
#include "text/JapaneseText.h"

namespace {

// The first letter selects the extra check on the result: 'U' names must give well-formed UTF-8,
// 'J' names must end outside any escape state.
const char* const kOutputNames[] = {"EUC", "EUCK", "SJIS", "SJISK", "JIS", "JISK", "UTF8", "UTF8K"};
const char* const kInputNames[] = {nullptr, "SJIS", "EUC", "JIS"};
const char* const kSettings[] = {"AUTO", "ASCII", "NOCNV", "JISK"};

// Accepts sequences of one to three bytes. A stray continuation byte or a lead byte from 0xF0 up
// leaves n at 0 and fails; E3 81 82 gives n = 3 and passes.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The result must be NUL-terminated inside its buffer.
std::string terminated(const std::vector<char>& buffer) {
  // Checked first, because building the string from an unterminated buffer would read past its
  // end.
  if (std::memchr(buffer.data(), 0, buffer.size()) == nullptr) std::abort();
  return std::string(buffer.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Cut at the first NUL, so that length matches what a C string reader sees.
  text.resize(std::strlen(text.c_str()));
  const size_t length = text.size();
  // Never zero: 1 to 255 from the byte, or at least 13.
  const size_t capacity = data[0] == 0 ? 2 * length + 13 : data[0];
  const char* input_name = kInputNames[data[1] % 4];

  for (const char* name : kOutputNames) {
    std::vector<char> source(text.begin(), text.end());
    source.push_back('\0');
    std::vector<char> out(capacity);
    melvanor::text::convert_japanese(source.data(), out.data(), static_cast<int32_t>(capacity),
                                     input_name, name);
    const std::string result = terminated(out);
    if (name[0] == 'U' && !valid_utf8(result)) std::abort();
    if (name[0] == 'J') {
      const size_t escape = result.rfind('\x1b');
      // The last escape must be the complete return to ASCII, even when a small buffer cut the
      // text short; a partial sequence compares unequal.
      if (escape != std::string::npos && result.compare(escape, 3, "\x1b(B") != 0) std::abort();
    }
    // In place with the default size: the buffer holds exactly 2 x length + 13 bytes.
    std::vector<char> in_place(2 * length + 13, '\0');
    std::memcpy(in_place.data(), text.c_str(), length + 1);
    melvanor::text::convert_japanese(in_place.data(), nullptr, -1, input_name, name);
    terminated(in_place);
  }

  // Bits 2 and 3 pick the setting, apart from the input name in bits 0 and 1: 0x16 gives "EUC",
  // "ASCII" and, through bit 4, the kana marker.
  const char* setting = kSettings[(data[1] >> 2) % 4];
  melvanor::common::settings().output_text_code = setting;
  // Must follow the new setting, or a choice cached for an earlier input could still apply.
  melvanor::text::reset_output_code_cache();
  std::vector<char> source(text.begin(), text.end());
  source.push_back('\0');
  std::vector<char> out(capacity);
  melvanor::text::convert_display_text(source.data(), out.data(), static_cast<int32_t>(capacity),
                                       input_name, (data[1] & 0x10) ? melvanor::text::kKeepKanaMarker
                                                                    : nullptr);
  terminated(out);
  return 0;
}
