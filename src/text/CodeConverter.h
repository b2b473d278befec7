#pragma once
// The conversion run between the Japanese codes: readers for Shift_JIS and EUC-JP /
// ISO-2022-JP input (or input still undetermined), half-width katakana widening, and
// writers for EUC-JP, Shift_JIS, ISO-2022-JP and UTF-8 that never outgrow their buffer.
#include <cstddef>
#include <cstdint>

namespace melvanor::text {

enum class InputCode : int32_t {
  Plain,         // no escape and no byte above 127
  ShiftJis,
  EucJis,        // EUC-JP, following ISO-2022-JP escapes wherever they occur
  Undetermined,  // decided on the fly by the first deciding byte
};

enum class OutputCode : int32_t { Euc, ShiftJis, Jis, Utf8 };

struct OutputChoice {
  OutputCode code = OutputCode::Euc;
  bool keep_kana = false;  // false: half-width katakana become full-width
};

// The output code of a converter call from its output name (unknown names: EUC-JP).
OutputChoice output_choice_for(const char* name);
// The reader named by an input name; Undetermined when the name is none or unknown
// (the caller then detects the input code).
InputCode input_code_for(const char* name);
// Guesses the input code of a whole text: Plain, ShiftJis or EucJis.
InputCode detect_input_code(const unsigned char* text, size_t length);

// Converts text[0, length) into out (capacity bytes, at least 1) and NUL-terminates.
// Stops at a character boundary when the buffer is full, leaving room for the closing
// escape of ISO-2022-JP. C0 controls other than TAB, CR and LF, and DEL, come out as
// '.'; only the writer's own escape designations pass. Returns the length written.
// `input` Undetermined detects the code first.
size_t convert_text(const unsigned char* text, size_t length, char* out, size_t capacity,
                    InputCode input, OutputChoice output);

// The display-safe form of a byte that passes through unconverted.
inline unsigned char mask_control(unsigned char b) {
  if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) return '.';
  return b;
}

}  // namespace melvanor::text
