#include "support/CapturingInterface.h"

#include <cstdio>

namespace melvanor::testing {

int32_t CapturingInterface::vmessage(common::MessageKind kind, common::MessageLevel level,
                                     const char* format, va_list args) {
  if (!common::message_passes(kind, level, verbosity)) return 0;
  char text[4096];
  std::vsnprintf(text, sizeof text, format, args);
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
