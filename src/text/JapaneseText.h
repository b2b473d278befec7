#pragma once
// Conversion of song texts (often Shift_JIS, EUC-JP or ISO-2022-JP) to the chosen
// output code, with control characters masked.
#include <cstddef>
#include <cstdint>
#include <string>

namespace melvanor::text {

// Passed as the output name to keep half-width katakana with the current setting.
extern const char* const kKeepKanaMarker;

// Converts source into destination (at most size - 1 characters, NUL-terminated); with
// no destination the result replaces the source in place (which must hold size bytes).
// Names may be none.
void convert_display_text(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name);
// A song text converted for display with the current setting (no names), in a buffer of
// 5 x its length + 16 bytes; at most max_length bytes, cut at a character boundary of
// the output code (ISO-2022-JP output still ends in ASCII).
std::string display_text(const std::string& raw, size_t max_length = SIZE_MAX);
void convert_with_setting(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name);
void mask_control_chars(char* source, char* destination, int32_t size, const char* name);
// size -1: 2 x source length + 13; size 0 returns the source unchanged.
char* convert_japanese(char* source, char* destination, int32_t size, const char* input_name,
                       const char* output_name);

// Forgets the cached effective output names (after the setting changes).
void reset_output_code_cache();

// The effective output names derived from settings().output_text_code on first use:
// the display name (half-width katakana widened) and the keep-kana name. "AUTO" (any
// letter case, and an empty setting) follows the locale: UTF-8 gives "UTF8"/"UTF8K",
// eucJP (and Japanese without a code set) "EUC"/"EUCK", Shift_JIS "SJIS"/"SJISK",
// anything else "ASCII".
struct OutputCodeNames {
  const char* display;
  const char* keep_kana;
};
OutputCodeNames output_code_names();

}  // namespace melvanor::text
