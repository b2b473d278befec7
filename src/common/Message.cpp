#include "common/Message.h"

#include <cstdio>

#include "common/InterfaceMode.h"

namespace melvanor::common {

bool message_passes(MessageKind kind, MessageLevel level, int32_t verbosity) {
  if (kind == MessageKind::Error || kind == MessageKind::Fatal) return true;
  return static_cast<int32_t>(level) <= verbosity;
}

int32_t vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args) {
  if (InterfaceMode* ui = current_interface_or_null()) return ui->vmessage(kind, level, format, args);
  // No interface installed yet (early start-up, unit tests): the default filter at
  // verbosity 1, written to standard error.
  if (!message_passes(kind, level, 1)) return 0;
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  return 0;
}

int32_t message(MessageKind kind, MessageLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = vmessage(kind, level, format, args);
  va_end(args);
  return result;
}

}  // namespace melvanor::common
