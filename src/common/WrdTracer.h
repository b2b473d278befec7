#pragma once
// The contract of a WRD tracer (shows a song's WRD script commands). The list of
// tracers lives in wrd/; the current one defaults to the null tracer "No WRD trace".
#include <cstdint>

namespace melvanor::common {

class WrdTracer {
 public:
  WrdTracer(const char* description, char id) : description(description), id(id) {}
  virtual ~WrdTracer() = default;

  const char* description;
  char id;
  int32_t opened = 0;

  // Non-zero result: failure.
  virtual int32_t open(const char* argument) = 0;
  virtual void apply(int32_t code, int32_t argc, const int32_t* argv) = 0;
  virtual void update() {}
  // Tracers without a start operation leave has_start() false.
  virtual bool has_start() const { return false; }
  virtual void start(int32_t wrd_active) { (void)wrd_active; }
  virtual void end() {}
  virtual void close() = 0;
};

WrdTracer* current_wrd_tracer_or_null();
WrdTracer& current_wrd_tracer();
void set_current_wrd_tracer(WrdTracer* tracer);

}  // namespace melvanor::common
