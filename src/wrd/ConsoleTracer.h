#pragma once
// The console WRD tracer ('w'): draws the script's text on the terminal as a text console
// would, through an interpreter of the escape sequences that scripts write (cursor moves,
// clearing, line insert and delete, colours), and reports the graphics commands (info,
// level 1). The console is an ANSI terminal driven by AnsiConsole.
#include <cstdint>
#include <string_view>

#include "common/WrdTracer.h"
#include "wrd/AnsiConsole.h"
#include "wrd/TracerTerminal.h"

namespace melvanor::wrd {

constexpr char kConsoleTracerId = 'w';

// The attribute rule of colour commands and "m" sequences: 0 the default attribute;
// 2, 4, 5 add a flag; 8, 16..23 and 30..37 set the foreground (reverse off); 40..47 set
// the colour in reverse; other values change nothing.
void apply_attribute_value(int32_t value, ConsoleAttribute& attribute, const ConsoleAttribute& default_attribute);

class ConsoleTracer final : public common::WrdTracer {
 public:
  ConsoleTracer() : WrdTracer("Windows Console WRD tracer", kConsoleTracerId) {}

  int32_t open(const char* argument) override;
  void apply(int32_t code, int32_t argc, const int32_t* argv) override;
  void end() override;
  void close() override;

  // Walks the text: printable runs are written at the cursor, ESC sequences interpreted,
  // CR, LF, TAB and BS move the cursor, other control characters are dropped.
  void interpret(std::string_view text);

  TracerTerminal& terminal() { return terminal_; }
  const AnsiConsole& console() const { return console_; }

 private:
  // Handles the sequence at text[i] (an ESC); returns where the walk goes on.
  size_t escape(std::string_view text, size_t i);
  size_t control_sequence(std::string_view text, size_t i);
  void clear_area(const int32_t* v);
  void restore();

  TracerTerminal terminal_;
  AnsiConsole console_;
  ConsoleAttribute default_attribute_;
  ConsoleAttribute saved_attribute_;
};

ConsoleTracer& console_tracer();

}  // namespace melvanor::wrd
