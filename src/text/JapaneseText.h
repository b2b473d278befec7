#pragma once
// Conversion of song texts (often Shift_JIS, EUC-JP or ISO-2022-JP) to the chosen
// output code, with control characters masked.
#include <cstdint>

namespace melvanor::text {

// Passed as the output name to keep half-width katakana with the current setting.
extern const char* const kKeepKanaMarker;

// Converts source into destination (at most size - 1 characters, NUL-terminated); with
// no destination the result replaces the source in place (which must hold size bytes).
// Names may be none.
void convert_display_text(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name);
void convert_with_setting(char* source, char* destination, int32_t size, const char* input_name,
                          const char* output_name);
void mask_control_chars(char* source, char* destination, int32_t size, const char* name);
// size -1: 2 x source length + 13; size 0 returns the source unchanged.
char* convert_japanese(char* source, char* destination, int32_t size, const char* input_name,
                       const char* output_name);

// Forgets the cached effective output names (after the setting changes).
void reset_output_code_cache();

}  // namespace melvanor::text
