/*
 * Carries out WRD commands on a text console. apply() is the way in: text and escape commands go
 * through interpret(), which writes printable runs and hands an ESC to escape() and from there to
 * control_sequence(); both return the index where the walk resumes. Colour commands, "m" sequences
 * and area fills share apply_attribute_value(), so they follow one colour rule. Nothing is drawn
 * until open() has attached the console, and close() puts back the cursor and default attribute if
 * end() has not done so.
 */
#include "wrd/ConsoleTracer.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "common/Message.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdReport.h"

namespace melvanor::wrd {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr char kEscape = 0x1B;
constexpr size_t kMaxEscapeText = 198;
// Parameters of one sequence beyond these are read and dropped; values saturate.
constexpr size_t kMaxParameters = 16;
constexpr int32_t kParameterLimit = 65535;

// The reverse colours 40..47 in console colours.
constexpr int32_t kReverseColours[] = {0, 12, 10, 14, 9, 13, 11, 15};

// Commands the console tracer only reports.
bool is_reported(int32_t code) {
  // The ranges depend on the numeric order of the command codes, so a code added inside one of
  // them is reported too.
  return (code >= kWrdExec && code <= kWrdGscreen) || code == kWrdMag || (code >= kWrdPal && code <= kWrdRemark) ||
         code == kWrdScroll || code == kWrdTon || code == kWrdFadeStep || code == kWrdInkey || code == kWrdInkeyEnd;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Works on the attribute in place, so values add up: 4 and then 31 give underlined text in colour
// 12. Flags last until a 0 puts the default back. A value of 41 stores colour 12 as the foreground
// with reverse on, and AnsiConsole::set_attribute() then swaps it into the background.
void apply_attribute_value(int32_t value, ConsoleAttribute& attribute, const ConsoleAttribute& default_attribute) {
  auto foreground = [&](int32_t colour) {
    attribute.foreground = colour;
    attribute.reverse = false;
  };
  switch (value) {
    case 0: attribute = default_attribute; break;
    case 2: attribute.flags |= 0x800; break;
    case 4: attribute.flags |= 0x400; break;
    case 5: attribute.flags |= 0x100; break;
    case 8:
    case 16:
    case 30: foreground(0); break;
    case 17:
    case 31: foreground(12); break;
    case 18:
    case 34: foreground(9); break;
    case 19:
    case 35: foreground(13); break;
    case 20:
    case 32: foreground(10); break;
    case 21:
    case 33: foreground(14); break;
    case 22:
    case 36: foreground(11); break;
    case 23:
    case 37: foreground(15); break;
    default:
      if (value >= 40 && value <= 47) {
        attribute.foreground = kReverseColours[value - 40];
        attribute.reverse = true;
      }
      break;
  }
}

int32_t ConsoleTracer::open(const char* argument) {
  (void)argument;
  if (!terminal_.open()) return 1;
  int32_t columns = 0;
  int32_t rows = 0;
  terminal_.size(columns, rows);
  console_.attach(terminal_.stream(), columns, rows);
  // Read after attach(), which has just reset the console's attribute to the default.
  default_attribute_ = console_.attribute();
  saved_attribute_ = default_attribute_;
  console_.show_cursor(false);
  console_.flush();
  opened = 1;
  return 0;
}

void ConsoleTracer::restore() {
  console_.set_attribute(default_attribute_);
  console_.show_cursor(true);
  console_.flush();
}

void ConsoleTracer::end() {
  if (console_.attached()) restore();
}

// After end() has restored the console, the test below finds nothing to undo and writes nothing
// more.
void ConsoleTracer::close() {
  // A run ended in the middle of a song still gets its cursor back.
  if (console_.attached() && (!console_.cursor_visible() || !(console_.attribute() == default_attribute_))) restore();
  // Detached after restore(), which needs the stream, and before the terminal closes it, so the
  // console keeps no pointer to a closed stream.
  console_.detach();
  terminal_.close();
  opened = 0;
}

void ConsoleTracer::interpret(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because Shift_JIS bytes from 0x80 up would be negative as signed chars and be
    // taken for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20) {
      // The second byte of a Shift_JIS character is 0x40 or higher, so a run keeps both bytes
      // together for the conversion.
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20) ++j;
      console_.write(text.substr(i, j - i));
      i = j;
      continue;
    }
    switch (c) {
      // The returned index is at least i + 1, so the walk moves forward even on a lone ESC.
      case kEscape: i = escape(text, i); continue;
      case '\r': console_.carriage_return(); break;
      case '\n': console_.new_line(); break;
      case '\t': console_.tab(); break;
      case '\b': console_.backspace(); break;
      default: break;  // dropped
    }
    ++i;
  }
}

size_t ConsoleTracer::escape(std::string_view text, size_t i) {
  const char next = i + 1 < text.size() ? text[i + 1] : '\0';
  switch (next) {
    case 'D': console_.index(); return i + 2;
    case 'E': console_.new_line(); return i + 2;
    case 'M': console_.reverse_index(); return i + 2;
    case '*': console_.clear_screen(); return i + 2;
    case '[': return control_sequence(text, i);
    default:
      // Not a sequence: the ESC shows as one (masked) character.
      console_.write(text.substr(i, 1));
      return i + 1;
  }
}

// Reads the parameters first, then acts on the final character: "ESC[2;5H" gives {2, 5} and moves
// to row 2, column 5. An unknown or unfinished sequence writes just its ESC and returns i + 1, so
// the rest is walked as ordinary text.
size_t ConsoleTracer::control_sequence(std::string_view text, size_t i) {
  size_t j = i + 2;
  const bool private_mode = j < text.size() && text[j] == '>';
  if (private_mode) ++j;
  std::array<int32_t, kMaxParameters> parameters{};
  size_t count = 0;
  int32_t value = -1;  // -1: none given
  bool any = false;
  while (j < text.size() && (is_digit(text[j]) || text[j] == ';')) {
    any = true;
    if (text[j] == ';') {
      // An empty parameter is stored as -1 and later takes its fallback: ";5H" means row 1, column
      // 5.
      if (count < kMaxParameters) parameters[count++] = value;
      value = -1;
    } else {
      // Limiting the value at each digit keeps the product far below the int32_t range, at most
      // 655359.
      value = std::min((value < 0 ? 0 : value) * 10 + (text[j] - '0'), kParameterLimit);
    }
    ++j;
  }
  // Stores the last parameter, which no ';' follows. A sequence without parameters keeps count at
  // 0, which "m" depends on.
  if (any && count < kMaxParameters) parameters[count++] = value;
  auto parameter = [&](size_t k, int32_t fallback) {
    return k < count && parameters[k] >= 0 ? parameters[k] : fallback;
  };
  // A missing count and a count of 0 both mean one step.
  auto steps = [&] { return std::max(parameter(0, 1), 1); };
  const char final = j < text.size() ? text[j] : '\0';
  bool handled = true;
  const int32_t column = console_.column();
  const int32_t row = console_.row();
  if (private_mode) {
    if ((final == 'h' || final == 'l') && count <= 1) {
      // Mode 5 hides the cursor on 'h' and shows it on 'l'. Other modes are taken in without
      // effect.
      if (parameter(0, 0) == 5) console_.show_cursor(final == 'l');
    } else {
      handled = false;
    }
  } else {
    switch (final) {
      case 'H':
      // The sequence names the row first, while move_to() takes the column first.
      case 'f': console_.move_to(parameter(1, 1), parameter(0, 1)); break;
      case 'A': console_.move_to(column, row - steps()); break;
      case 'B': console_.move_to(column, row + steps()); break;
      case 'C': console_.move_to(column + steps(), row); break;
      case 'D': console_.move_to(column - steps(), row); break;
      case 'J':
        switch (parameter(0, 0)) {
          case 0: console_.clear_to_bottom(); break;
          case 1:
            console_.move_to(console_.left(), row);
            console_.clear_to_bottom();
            console_.move_to(column, row);
            break;
          case 2: console_.clear_screen(); break;
          default: break;
        }
        break;
      case 'K':
        switch (parameter(0, 0)) {
          case 0: console_.clear_to_line_end(); break;
          case 1: console_.clear_line_start(); break;
          case 2:
            // One line's width from the cursor: the rest of this line and the start of
            // the next one.
            console_.clear_to_line_end();
            // From column 10, the first clear covers 10 to the edge and this one columns 1 to 9
            // below. At column 1 the first clear was already a full line, and on the bottom row
            // there is no next one.
            if (column > console_.left() && row < console_.bottom()) {
              console_.move_to(column - 1, row + 1);
              console_.clear_line_start();
              console_.move_to(column, row);
            }
            break;
          default: break;
        }
        break;
      case 'M': console_.delete_lines(steps()); break;
      case 'L': console_.insert_lines(steps()); break;
      case 's':
      // Counted as handled, so these sequences do not show up as text.
      case 'u': break;
      case 'm': {
        ConsoleAttribute attribute = console_.attribute();
        if (count == 0) apply_attribute_value(0, attribute, default_attribute_);
        // Applied from left to right, with an empty parameter counting as 0, so "31;0" ends at the
        // default.
        for (size_t k = 0; k < count; ++k) apply_attribute_value(parameter(k, 0), attribute, default_attribute_);
        console_.set_attribute(attribute);
        break;
      }
      default: handled = false; break;
    }
  }
  if (!handled) {
    console_.write(text.substr(i, 1));
    return i + 1;
  }
  return j + 1;
}

void ConsoleTracer::clear_area(const int32_t* v) {
  // The second corner is held at or beyond the first, so the width below cannot be negative.
  const int32_t x1 = std::clamp(v[0], console_.left(), console_.right());
  const int32_t y1 = std::clamp(v[1], console_.top(), console_.bottom());
  const int32_t x2 = std::max(std::clamp(v[2], console_.left(), console_.right()), x1);
  const int32_t y2 = std::max(std::clamp(v[3], console_.top(), console_.bottom()), y1);
  saved_attribute_ = console_.attribute();
  ConsoleAttribute attribute = saved_attribute_;
  // Colour 1 becomes 31, a foreground colour, and 9 becomes 41, a reverse one that colours the
  // cells themselves.
  apply_attribute_value(v[4] < 8 ? v[4] + 30 : v[4] + 32, attribute, default_attribute_);
  console_.set_attribute(attribute);
  // Column x2 is not filled: 1 to 5 gives four cells. A row thus ends at x2 at the latest and
  // never makes write() wrap.
  const std::string row(static_cast<size_t>(x2 - x1), static_cast<char>(v[5] & 0xFF));
  const int32_t column = console_.column();
  const int32_t line = console_.row();
  for (int32_t y = y1; y <= y2; ++y) {
    console_.move_to(x1, y);
    console_.write(row);
  }
  console_.move_to(column, line);
  console_.set_attribute(saved_attribute_);
  console_.flush();
}

void ConsoleTracer::apply(int32_t code, int32_t argc, const int32_t* argv) {
  if (!console_.attached()) return;
  // Arguments that the command does not bring read as 0.
  int32_t v[6] = {};
  for (int32_t i = 0; i < std::min(argc, 6); ++i) v[i] = argv[i];
  switch (code) {
    case kWrdText:
      interpret(wrd_text(v[0]));
      console_.flush();
      break;
    case kWrdColor: {
      ConsoleAttribute attribute = console_.attribute();
      apply_attribute_value(v[0], attribute, default_attribute_);
      console_.set_attribute(attribute);
      break;
    }
    case kWrdEsc: {
      const std::string text = wrd_text(v[0]);
      // The script's text lacks the introducer, so "2J" becomes a full clear sequence here. No
      // flush follows; the output goes out with a later one.
      interpret("\x1b[" + text.substr(0, kMaxEscapeText));
      break;
    }
    case kWrdLocate: console_.move_to(std::max(v[0], 1), std::max(v[1], 1)); break;
    case kWrdStartup:
      common::message(MessageKind::Info, MessageLevel::Verbose, "@STARTUP(%d)", v[0]);
      console_.clear_screen();
      console_.flush();
      break;
    case kWrdTcls: clear_area(v); break;
    case kWrdLineEnd: console_.new_line(); break;
    default:
      if (!is_reported(code)) break;
      if (std::optional<std::string> line = wrd_report(code, std::span<const int32_t>(argv, argc > 0 ? argc : 0))) {
        common::message(MessageKind::Info, MessageLevel::Verbose, "%s", line->c_str());
      }
      break;
  }
}

// Created on the first call and shared by later callers.
ConsoleTracer& console_tracer() {
  static ConsoleTracer tracer;
  return tracer;
}

}  // namespace melvanor::wrd
