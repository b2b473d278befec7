#pragma once
#include <cstddef>
#include <cstdint>

namespace melvanor::common {

// 1 when the name is longer than the suffix and ends with it (ignoring case); with
// also_gz also when it ends with the suffix followed by ".gz".
int32_t has_suffix(const char* name, const char* suffix, int32_t also_gz);
// Cuts the text in place at each ',' or ';' into at most max fields; the remaining
// slots get the empty text. Returns the number of fields found.
int32_t split_fields(char* text, char** fields, int32_t max);
// Makes outside text safe for a terminal, in place: C0 controls other than TAB (CR and
// LF included, which would let a text overwrite a line or forge one), and DEL, become '.'. With keep_jis_designations the ISO-2022-JP designations
// (ESC $ @, ESC $ B, ESC ( B, ESC ( J, ESC ( H, ESC ( I) stay, which the JIS output code
// writes around Japanese text.
void mask_terminal_controls(char* text, size_t length, bool keep_jis_designations);
// True when the output text code setting selects ISO-2022-JP ("JIS" or "JISK").
bool jis_output_selected();
// Copies at most size - 1 bytes and NUL-terminates (size > 0); returns the length copied.
int32_t copy_text(char* destination, const char* source, int32_t size);

}  // namespace melvanor::common
