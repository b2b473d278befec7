#pragma once
// The null WRD tracer ('-', "No WRD trace"): opens without becoming opened, so songs
// read with it get no WRD script, and ignores every command.
#include "common/WrdTracer.h"

namespace melvanor::wrd {

constexpr char kNullTracerId = '-';

class NullTracer final : public common::WrdTracer {
 public:
  NullTracer() : WrdTracer("No WRD trace", kNullTracerId) {}
  int32_t open(const char* argument) override {
    (void)argument;
    return 0;
  }
  void apply(int32_t code, int32_t argc, const int32_t* argv) override {
    (void)code;
    (void)argc;
    (void)argv;
  }
  void close() override {}
};

NullTracer& null_tracer();

}  // namespace melvanor::wrd
