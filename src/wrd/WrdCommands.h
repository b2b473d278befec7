#pragma once
// The WRD command codes: the channel byte of an ME_WRD event and the code a tracer's
// apply receives. Numbers are 16-bit values; text arguments are text-table indexes
// whose entries hold the script's raw bytes.
#include <cstdint>
#include <iterator>
#include <string_view>

namespace melvanor::wrd {

enum WrdCode : int32_t {
  kWrdText = 3,
  kWrdColor = 5,
  kWrdEnd = 6,  // reader only: wait for the end of the song
  kWrdEsc = 7,
  kWrdExec = 8,
  kWrdFade = 9,
  kWrdGcircle = 10,
  kWrdGcls = 11,
  kWrdGinit = 12,
  kWrdGline = 13,
  kWrdGmode = 14,
  kWrdGmove = 15,
  kWrdGon = 16,
  kWrdGscreen = 17,
  kWrdInkey = 18,
  kWrdLocate = 19,
  kWrdLoop = 20,  // reader only: nothing
  kWrdMag = 21,
  kWrdBytes = 22,
  kWrdOffset = 23,  // reader only: measure offset of the wait command
  kWrdPal = 24,
  kWrdPalchg = 25,
  kWrdPalrev = 26,
  kWrdPath = 27,
  kWrdPload = 28,
  kWrdRem = 29,
  kWrdRemark = 30,
  kWrdRest = 31,    // reader only
  kWrdScreen = 32,  // reader only: nothing
  kWrdScroll = 33,
  kWrdStartup = 34,
  kWrdStop = 35,  // reader only: the song ends there
  kWrdTcls = 36,
  kWrdTon = 37,
  kWrdWait = 38,   // reader only
  kWrdWmode = 39,  // reader only
  // The '^' commands.
  kWrdFontm = 40,
  kWrdFontp = 41,
  kWrdFontr = 42,
  kWrdGsc = 43,
  kWrdLine = 44,
  kWrdCaretPal = 45,
  kWrdRegsave = 46,
  kWrdCaretScroll = 47,
  kWrdTextdot = 48,
  kWrdTmode = 49,
  kWrdTscrl = 50,
  kWrdVcopy = 51,
  kWrdVsge = 52,
  kWrdVsres = 53,
  kWrdXcopy = 54,
  // The value belongs to the next command.
  kWrdArgument = 55,
  kWrdFadeStep = 56,
  kWrdInkeyEnd = 57,
  kWrdLineEnd = 58,
  // Load-time calls of the conversion pass, never in the event list.
  kWrdPrepareMag = 59,
  kWrdPreparePload = 60,
  // Around commands delivered at once instead of in time (flush, seeking).
  kWrdSkipStart = 61,
  kWrdSkipEnd = 62,
};

// The value of commands without one, and of an empty '^' number.
constexpr int32_t kWrdNoValue = 32767;
// The denominator of the fade steps.
constexpr int32_t kWrdFadeSteps = 12;

constexpr bool is_caret_code(int32_t code) { return code >= kWrdFontm && code <= kWrdXcopy; }

// The name of a '^' command and how many values the tracers show of it.
struct CaretCommand {
  std::string_view name;
  int32_t shown_values;
};
constexpr CaretCommand kCaretCommands[] = {
    {"FONTM", 1}, {"FONTP", 4}, {"FONTR", 17}, {"GSC", 1},      {"LINE", 1},
    {"PAL", 2},   {"REGSAVE", 17}, {"SCROLL", 2}, {"TEXTDOT", 1}, {"TMODE", 1},
    {"TSCRL", 0}, {"VCOPY", 9},  {"VSGE", 4},   {"VSRES", 0},   {"XCOPY", 14},
};
static_assert(std::size(kCaretCommands) == kWrdXcopy - kWrdFontm + 1);

constexpr const CaretCommand& caret_command(int32_t code) { return kCaretCommands[code - kWrdFontm]; }

}  // namespace melvanor::wrd
