#pragma once
// The dumb WRD tracer ('d'): reports every command as a line through the interface's
// messages (info, level 1), and marks the commands that come while an @INKEY waits for
// a key with "* " on standard output.
#include <cstdio>

#include "common/WrdTracer.h"

namespace melvanor::wrd {

constexpr char kDumbTracerId = 'd';

class DumbTracer final : public common::WrdTracer {
 public:
  // `standard_output` stands for standard output (tests pass their own); with the audio
  // on standard output the marks go to standard error.
  explicit DumbTracer(std::FILE* standard_output = stdout)
      : WrdTracer("dumb WRD tracer", kDumbTracerId), standard_output_(standard_output) {}

  int32_t open(const char* argument) override;
  void apply(int32_t code, int32_t argc, const int32_t* argv) override;
  bool has_start() const override { return true; }
  void start(int32_t wrd_active) override { (void)wrd_active; }
  void end() override { key_wait_ = false; }
  void close() override;

  bool key_wait() const { return key_wait_; }

 private:
  std::FILE* standard_output_;
  bool key_wait_ = false;
};

DumbTracer& dumb_tracer();

}  // namespace melvanor::wrd
