/*
 * Turns WRD commands into report lines and tracks whether an @INKEY is waiting, so that commands
 * arriving meanwhile get a mark.
 */
#include "wrd/DumbTracer.h"

#include <span>

#include "common/Message.h"
#include "common/RunState.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdReport.h"

namespace melvanor::wrd {

int32_t DumbTracer::open(const char* argument) {
  (void)argument;
  opened = 1;
  key_wait_ = false;
  return 0;
}

void DumbTracer::close() {
  opened = 0;
  key_wait_ = false;
}

void DumbTracer::apply(int32_t code, int32_t argc, const int32_t* argv) {
  // Left before the wait is looked at, so these two neither print a mark nor change the flag.
  if (code == kWrdPrepareMag || code == kWrdPreparePload) return;
  // Tested before the flag changes: the @INKEY that starts a wait gets no mark, the command that
  // ends it does.
  if (key_wait_) {
    std::FILE* out = common::run_state().audio_on_stdout ? stderr : standard_output_;
    std::fputs("* ", out);
    std::fflush(out);
  }
  if (code == kWrdInkey) key_wait_ = true;
  if (code == kWrdStartup || code == kWrdInkeyEnd) key_wait_ = false;
  const auto values = std::span<const int32_t>(argv, argv != nullptr && argc > 0 ? static_cast<size_t>(argc) : 0);
  if (std::optional<std::string> line = wrd_report(code, values)) {
    common::message(common::MessageKind::Info, common::MessageLevel::Verbose, "%s", line->c_str());
  }
}

DumbTracer& dumb_tracer() {
  static DumbTracer tracer;
  return tracer;
}

}  // namespace melvanor::wrd
