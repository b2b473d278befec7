#pragma once
// The TTY WRD tracer ('t'): shows the script's text and colours on an ANSI terminal and
// reports the graphics commands (info, level 3). Script text reaches the terminal only
// through wrd_terminal_text, so a script can move the cursor and set colours but cannot
// send other escape sequences.
#include <cstdint>

#include "common/WrdTracer.h"
#include "wrd/TracerTerminal.h"

namespace melvanor::wrd {

constexpr char kTtyTracerId = 't';

class TtyTracer final : public common::WrdTracer {
 public:
  TtyTracer() : WrdTracer("TTY WRD tracer", kTtyTracerId) {}

  int32_t open(const char* argument) override;
  void apply(int32_t code, int32_t argc, const int32_t* argv) override;
  void end() override;
  void close() override;

  TracerTerminal& terminal() { return terminal_; }

 private:
  void clear_area(const int32_t* v);

  TracerTerminal terminal_;
  int32_t colour_ = 0;  // the ANSI attribute of the text colour; 0 = the terminal's own
};

TtyTracer& tty_tracer();

}  // namespace melvanor::wrd
