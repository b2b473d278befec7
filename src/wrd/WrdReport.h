#pragma once
// What the tracers share: the text of a command's text argument, script text made fit
// for the terminal, and the report line that the dumb tracer shows for a command (the
// TTY and console tracers show the same lines for the commands they do not draw).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace melvanor::wrd {

// The raw bytes of a text argument: its text-table entry without the leading type byte;
// empty for a missing entry.
std::string wrd_text(int32_t index);

// Script text (Shift_JIS) converted to the output code for display; control characters
// other than TAB, and DEL, become '.'. With keep_kana half-width katakana stay half-width
// (one column a byte, as the console tracer counts).
std::string wrd_display_text(std::string_view raw, bool keep_kana = false);

// Script text for an ANSI terminal: escape sequences that move the cursor, clear or set
// attributes pass (ESC '[' with parameters of "0123456789;?>" and one of the finals
// "HfABCDJKLMmsuhl"); every other escape sequence (report requests, OSC, DCS, ...) is
// dropped whole; the text between is converted as by wrd_display_text.
std::string wrd_terminal_text(std::string_view raw);

// The dumb tracer's line for a command; none for the commands it does not show.
// Values beyond `values` read as 0.
std::optional<std::string> wrd_report(int32_t code, std::span<const int32_t> values);

}  // namespace melvanor::wrd
