#pragma once
// The option table: every letter of the option string, with its argument, the way it
// sets the run settings (a flag, a toggle, a number in a range, or a handler of its
// own) and its lines in the help text. Rows are in help order; the letters the help
// leaves out come last.
#include <cstdint>
#include <span>

#include "common/Settings.h"

namespace melvanor::driver {

enum class OptionKind : uint8_t {
  Flag,    // the flag becomes true
  Toggle,  // the flag is flipped
  Number,  // a decimal argument within [low, high], stored plus offset
  Custom,  // the handler decides
};

struct OptionEntry {
  char letter = 0;
  bool takes_argument = false;
  OptionKind kind = OptionKind::Custom;
  bool common::RunSettings::*flag = nullptr;
  int32_t common::RunSettings::*number = nullptr;
  int32_t low = 0;
  int32_t high = 0;
  int32_t offset = 0;
  const char* range_name = nullptr;
  int32_t (*handler)(const char* argument) = nullptr;  // 0 accepted, non-zero rejected
  const char* help = nullptr;  // help lines separated by '\n'; none: not in the help
};

std::span<const OptionEntry> option_table();
// The row of a letter, or none.
const OptionEntry* find_option(int32_t letter);

}  // namespace melvanor::driver
