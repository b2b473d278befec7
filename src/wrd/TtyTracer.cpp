/*
 * Sends WRD commands to the terminal as escape sequences, without tracking the cursor. apply()
 * converts script text and escape commands and writes them directly, while clear_area() draws
 * filled rectangles by absolute positioning. Both share colour_, the last colour code sent for a
 * colour command, which clear_area() sends again after its fill. open() has to provide a stream
 * first; without one apply() returns at once.
 */
#include "wrd/TtyTracer.h"

#include <algorithm>
#include <span>
#include <string>

#include "common/Message.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdReport.h"

namespace melvanor::wrd {

namespace {

using common::MessageKind;
using common::MessageLevel;

// PC-98 colours 16..23 as ANSI foreground colours.
constexpr int32_t kColourMap[] = {30, 31, 34, 35, 32, 33, 36, 37};

// Commands the TTY tracer only reports.
bool is_reported(int32_t code) {
  return (code >= kWrdExec && code <= kWrdGscreen) || code == kWrdMag || (code >= kWrdPal && code <= kWrdRemark) ||
         code == kWrdScroll || code == kWrdTon || code == kWrdFadeStep || code == kWrdInkey || code == kWrdInkeyEnd;
}

}  // namespace

int32_t TtyTracer::open(const char* argument) {
  (void)argument;
  if (!terminal_.open()) return 1;
  opened = 1;
  return 0;
}

void TtyTracer::end() {
  if (std::FILE* out = terminal_.stream()) std::fputs("\x1b[0m\n", out);
}

void TtyTracer::close() {
  // The reset is written before terminal_.close(), after which there is no stream. Closing a
  // tracer that is not open writes nothing.
  if (std::FILE* out = terminal_.stream()) {
    std::fputs("\x1b[0m", out);
    std::fflush(out);
  }
  terminal_.close();
  opened = 0;
}

void TtyTracer::clear_area(const int32_t* v) {
  std::FILE* out = terminal_.stream();
  int32_t columns = 0;
  int32_t rows = 0;
  terminal_.size(columns, rows);
  const int32_t x1 = std::clamp(v[0], 1, columns);
  const int32_t y1 = std::clamp(v[1], 1, rows);
  // With x1 as the lower bound, a right edge left of x1 gives an empty row.
  const int32_t x2 = std::clamp(v[2], x1, columns);
  const int32_t y2 = std::clamp(v[3], y1, rows);
  const int32_t colour = v[4];
  // One byte of the fill character, shown as the script's text would be.
  const std::string fill = wrd_display_text(std::string(1, static_cast<char>(v[5] & 0xFF)));
  std::string row;
  // Built cell by cell, since the converted fill character may take more than one byte. Column x2
  // stays unfilled.
  for (int32_t x = x1; x < x2; ++x) row += fill;
  // ESC 7 saves the cursor and ESC 8 below brings it back. The literals are split because both
  // digits would otherwise join the hex escape.
  std::fputs("\x1b" "7", out);
  // Colour 1 gives 31, a foreground, and 9 gives 41, a background.
  std::fprintf(out, "\x1b[%dm", colour < 8 ? colour + 30 : colour + 32);
  for (int32_t y = y1; y <= y2; ++y) std::fprintf(out, "\x1b[%d;%dH%s", y, x1, row.c_str());
  std::fputs("\x1b" "8", out);
  std::fprintf(out, "\x1b[%dm", colour_);
  std::fflush(out);
}

void TtyTracer::apply(int32_t code, int32_t argc, const int32_t* argv) {
  std::FILE* out = terminal_.stream();
  if (out == nullptr) return;
  int32_t v[6] = {};
  for (int32_t i = 0; i < std::min(argc, 6); ++i) v[i] = argv[i];
  switch (code) {
    case kWrdText:
      std::fputs(wrd_terminal_text(wrd_text(v[0])).c_str(), out);
      std::fflush(out);
      break;
    case kWrdColor:
      // Colour 18 becomes 34; values outside 16..23 are passed on unchanged as the code.
      colour_ = v[0] >= 16 && v[0] <= 23 ? kColourMap[v[0] - 16] : v[0];
      std::fprintf(out, "\x1b[%dm", colour_);
      break;
    case kWrdEsc: std::fputs(wrd_terminal_text("\x1b[" + wrd_text(v[0])).c_str(), out); break;
    // Row before column in the sequence, the reverse of the command's arguments.
    case kWrdLocate: std::fprintf(out, "\x1b[%d;%dH", v[1], v[0]); break;
    case kWrdStartup:
      common::message(MessageKind::Info, MessageLevel::Debug, "@STARTUP(%d)", v[0]);
      std::fputs("\x1b[0m\x1b[H\x1b[J", out);
      std::fflush(out);
      break;
    case kWrdTcls: clear_area(v); break;
    case kWrdLineEnd: std::fputc('\n', out); break;
    default:
      if (!is_reported(code)) break;
      if (std::optional<std::string> line = wrd_report(code, std::span<const int32_t>(argv, argc > 0 ? argc : 0))) {
        common::message(MessageKind::Info, MessageLevel::Debug, "%s", line->c_str());
      }
      if (code == kWrdGline) std::fflush(out);
      break;
  }
}

TtyTracer& tty_tracer() {
  static TtyTracer tracer;
  return tracer;
}

}  // namespace melvanor::wrd
