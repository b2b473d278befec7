/*
 * Formats the messages that pass the verbosity filter into a list that tests can search, and swaps
 * the recording interface in and out as the current one.
 */
#include "support/CapturingInterface.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace melvanor::testing {

int32_t CapturingInterface::vmessage(common::MessageKind kind, common::MessageLevel level,
                                     const char* format, va_list args) {
  if (!common::message_passes(kind, level, verbosity)) return 0;
  // Whole, whatever its length.
  va_list again;
  // The measuring call uses up args, so the writing call needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  messages.push_back({kind, level, text});
  return 0;
}

bool CapturingInterface::saw(const std::string& text) const {
  for (const auto& m : messages) {
    if (m.text.find(text) != std::string::npos) return true;
  }
  return false;
}

ScopedCapture::ScopedCapture() : previous_(common::current_interface_or_null()) {
  common::set_current_interface(&ui_);
}

ScopedCapture::~ScopedCapture() { common::set_current_interface(previous_); }

}  // namespace melvanor::testing
