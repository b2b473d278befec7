#pragma once
// Diagnostics: every subsystem reports through message(), which hands the text to the
// current interface's message operation (or to standard error before one is installed).
#include <cstdarg>
#include <cstdint>

namespace melvanor::common {

enum class MessageKind : int32_t { Info = 0, Warning = 1, Error = 2, Fatal = 3, Text = 8 };
enum class MessageLevel : int32_t { Normal = 0, Verbose = 1, Detail = 2, Debug = 3, DebugDetail = 4 };

// The shared filter: Info, Warning and Text are shown only up to the verbosity;
// Error and Fatal always.
bool message_passes(MessageKind kind, MessageLevel level, int32_t verbosity);

int32_t message(MessageKind kind, MessageLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace melvanor::common
