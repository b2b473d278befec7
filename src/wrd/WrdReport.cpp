/*
 * Turns WRD commands and raw script bytes into text that a tracer can show. wrd_display_text
 * replaces control bytes and converts from Shift_JIS; wrd_terminal_text applies it to the
 * stretches between escape sequences, while escape_length measures each sequence and decides
 * whether it goes through unchanged. wrd_report looks up text arguments through wrd_text and
 * formats the '@' commands case by case and the '^' commands from their table. No state is kept
 * between calls.
 */
#include "wrd/WrdReport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "midi/EventList.h"
#include "text/JapaneseText.h"
#include "wrd/WrdCommands.h"

namespace melvanor::wrd {

namespace {

constexpr char kEscape = 0x1B;
// A final that is not listed stops the whole sequence, so ESC [6n, which asks the terminal for an
// answer, is dropped.
constexpr std::string_view kPassedFinals = "HfABCDJKLMmsuhl";
constexpr std::string_view kPassedParameters = "0123456789;?>";

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  const int n = std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  // vsnprintf returns the length it wanted to write, so a longer result is cut to the 255
  // characters that fit.
  return n < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// Numbers as "%d" joined by ',', inside "name(" and ")".
std::string numbers(const char* name, std::span<const int32_t> values, size_t count) {
  std::string out = name;
  out += '(';
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    // The count is the command's fixed number of arguments: one value 5 with a count of 2 shows as
    // "(5,0)".
    out += std::to_string(i < values.size() ? values[i] : 0);
  }
  out += ')';
  return out;
}

// A value shown as "*" when it is the no-value 32767.
std::string value_or_star(int32_t value) { return value == kWrdNoValue ? "*" : std::to_string(value); }

// Bytes of the escape sequence at s[i] (s[i] is ESC); `passed` tells whether it may go to
// the terminal.
size_t escape_length(std::string_view s, size_t i, bool& passed) {
  passed = false;
  const size_t n = s.size();
  size_t j = i + 1;
  if (j >= n) return 1;
  const auto c = static_cast<unsigned char>(s[j]);
  if (c == '[') {
    bool parameters_ok = true;
    size_t k = j + 1;
    // The scan takes the full parameter range, including bytes that are not passed, so that a
    // refused sequence is still removed to its end: ESC [=3h is dropped as 5 bytes and leaves no
    // "3h" behind as text.
    while (k < n && s[k] >= 0x30 && s[k] <= 0x3F) {
      if (kPassedParameters.find(s[k]) == std::string_view::npos) parameters_ok = false;
      ++k;
    }
    bool intermediates = false;
    while (k < n && s[k] >= 0x20 && s[k] <= 0x2F) {
      intermediates = true;
      ++k;
    }
    // The offending byte is not counted, so the caller reads it again as text or as the start of a
    // new sequence.
    if (k >= n || s[k] < 0x40 || s[k] > 0x7E) return k - i;  // broken off: dropped
    passed = parameters_ok && !intermediates && kPassedFinals.find(s[k]) != std::string_view::npos;
    return k + 1 - i;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    // A control string: up to BEL or ESC '\' (the string terminator), or the end.
    for (size_t k = j + 1; k < n; ++k) {
      if (s[k] == '\a') return k + 1 - i;
      if (s[k] == kEscape && k + 1 < n && s[k + 1] == '\\') return k + 2 - i;
    }
    // Without a terminator the rest of the text belongs to the control string and is dropped with
    // it.
    return n - i;
  }
  size_t k = j;
  while (k < n && s[k] >= 0x20 && s[k] <= 0x2F) ++k;
  // Covers short sequences such as ESC c (2 bytes) and ESC ( B (3 bytes); `passed` is still false
  // here, so they are removed.
  if (k < n && s[k] >= 0x30 && s[k] <= 0x7E) return k + 1 - i;
  return k - i;  // ESC before a control character or a byte above 127: the ESC alone
}

}  // namespace

std::string wrd_text(int32_t index) {
  const char* entry = midi::text_lookup(index);
  // An empty entry has no type byte to step over, so entry + 1 would point past its end.
  if (entry == nullptr || entry[0] == '\0') return {};
  return entry + 1;
}

std::string wrd_display_text(std::string_view raw, bool keep_kana) {
  std::vector<char> source(raw.begin(), raw.end());
  for (char& c : source) {
    const auto b = static_cast<unsigned char>(c);
    // The second byte of a Shift_JIS character is 0x40 or higher and not 0x7F, so this bytewise
    // replacement does not damage double-byte characters.
    if ((b < 0x20 && b != '\t') || b == 0x7F) c = '.';
  }
  source.push_back('\0');
  // Conversion can lengthen the text; a half-width katakana, for instance, is one byte in
  // Shift_JIS but three in UTF-8.
  const size_t room = 5 * raw.size() + 16;
  std::vector<char> result(room);
  text::convert_display_text(source.data(), result.data(), static_cast<int32_t>(room), "SJIS",
                             keep_kana ? text::kKeepKanaMarker : nullptr);
  result[room - 1] = '\0';
  return result.data();
}

std::string wrd_terminal_text(std::string_view raw) {
  std::string out;
  // Start of the plain text not yet written; everything before it has been converted, passed or
  // dropped.
  size_t run = 0;
  size_t i = 0;
  auto end_run = [&] {
    if (i > run) out += wrd_display_text(raw.substr(run, i - run));
  };
  while (i < raw.size()) {
    if (raw[i] != kEscape) {
      ++i;
      continue;
    }
    // The pending text goes out first, so that it keeps its place before the sequence.
    end_run();
    bool passed = false;
    const size_t length = escape_length(raw, i, passed);
    // A passed sequence is copied raw, since wrd_display_text would turn its ESC into '.'.
    if (passed) out.append(raw.substr(i, length));
    // escape_length returns at least 1, so the loop moves on even at a lone ESC.
    i += length;
    run = i;
  }
  end_run();
  return out;
}

std::optional<std::string> wrd_report(int32_t code, std::span<const int32_t> values) {
  auto v = [&](size_t i) { return i < values.size() ? values[i] : 0; };
  // Names and texts shown as they are in the script, but never with its control bytes.
  auto text = [&](size_t i) {
    std::string raw = wrd_text(v(i));
    for (char& c : raw) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 && b != '\t') || b == 0x7F) c = '.';
    }
    return raw;
  };
  switch (code) {
    // Shown text and @REM are converted to the output code; the other text arguments keep the
    // script's own bytes.
    case kWrdText: return wrd_display_text(text(0));
    case kWrdColor: return numbers("@COLOR", values, 1);
    case kWrdEsc: return "@ESC(" + text(0) + ")";
    case kWrdExec: return "@EXEC(" + text(0) + ")";
    case kWrdFade: return numbers("@FADE", values, 3);
    case kWrdGcircle: return numbers("@GCIRCLE", values, 6);
    case kWrdGcls: return numbers("@GCLS", values, 1);
    case kWrdGinit: return "@GINIT()";
    case kWrdGline: return numbers("@GLINE", values, 7);
    case kWrdGmode: return numbers("@GMODE", values, 1);
    case kWrdGmove: return numbers("@GMOVE", values, 9);
    case kWrdGon: return numbers("@GON", values, 1);
    case kWrdGscreen: return numbers("@GSCREEN", values, 2);
    case kWrdInkey: return "@INKEY - begin";
    case kWrdLocate: return numbers("@LOCATE", values, 2);
    case kWrdMag:
      // The values {name, 32767, 5, 1, 0} give "@MAG(name,*,5,1,0)".
      return "@MAG(" + text(0) + "," + (v(1) == kWrdNoValue ? "*," : format("%d,", v(1))) +
             (v(2) == kWrdNoValue ? "*," : format("%d,", v(2))) + format("%d,%d)", v(3), v(4));
    case kWrdPal: {
      std::string out = format("@PAL(%03x", v(0));
      for (size_t i = 1; i <= 16; ++i) out += format(",%03x", v(i));
      return out + ")";
    }
    case kWrdPalchg: return "@PALCHG(" + text(0) + ")";
    case kWrdPalrev: return numbers("@PALREV", values, 1);
    case kWrdPath: return "@PATH(" + text(0) + ")";
    case kWrdPload: return "@PLOAD(" + text(0) + ")";
    case kWrdRem: return "@REM " + wrd_display_text(text(0));
    case kWrdRemark: return "@REMARK(" + text(0) + ")";
    case kWrdScroll: return numbers("@SCROLL", values, 7);
    case kWrdStartup: return numbers("@STARTUP", values, 1);
    case kWrdTcls: return numbers("@TCLS", values, 6);
    case kWrdTon: return numbers("@TON", values, 1);
    case kWrdFadeStep: return format("@FADESTEP(%d/%d)", v(0), v(1));
    case kWrdInkeyEnd: return "@INKEY - end";
    default: break;
  }
  // Codes such as kWrdBytes, kWrdArgument and kWrdLineEnd end up here and have no report line.
  if (!is_caret_code(code)) return std::nullopt;
  const CaretCommand& command = caret_command(code);
  // The first value is printed whatever shown_values says, so VSRES, with 0 there, still shows as
  // "^VSRES(*)".
  std::string out = "^" + std::string(command.name) + "(" + value_or_star(v(0));
  for (int32_t i = 1; i < command.shown_values; ++i) out += "," + value_or_star(v(static_cast<size_t>(i)));
  return out + ")";
}

}  // namespace melvanor::wrd
