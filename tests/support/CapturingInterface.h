#pragma once
// An interface for tests: records every message that passes its filter, and answers
// `read` from a script of commands.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/InterfaceMode.h"

namespace melvanor::testing {

struct CapturedMessage {
  common::MessageKind kind;
  common::MessageLevel level;
  std::string text;
};

class CapturingInterface : public common::InterfaceMode {
 public:
  CapturingInterface() : InterfaceMode("capturing test interface", 'T') { verbosity = 4; }

  int32_t open(int32_t, int32_t) override {
    opened = 1;
    return 0;
  }
  int32_t close() override {
    opened = 0;
    return 0;
  }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t& value) override {
    if (commands.empty()) return common::CmdNone;
    auto [code, v] = commands.front();
    commands.pop_front();
    value = v;
    return code;
  }
  int32_t vmessage(common::MessageKind kind, common::MessageLevel level, const char* format,
                   va_list args) override;
  bool has_event() const override { return true; }
  void event(const common::InterfaceEvent& e) override { events.push_back(e); }

  // True when some captured message contains `text`.
  bool saw(const std::string& text) const;
  void clear() { messages.clear(); events.clear(); }

  std::vector<CapturedMessage> messages;
  std::vector<common::InterfaceEvent> events;
  std::deque<std::pair<int32_t, int32_t>> commands;
};

// Installs a CapturingInterface as the current interface for the scope of a test and
// restores the previous one afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  CapturingInterface& operator*() { return ui_; }
  CapturingInterface* operator->() { return &ui_; }

 private:
  CapturingInterface ui_;
  common::InterfaceMode* previous_;
};

}  // namespace melvanor::testing
