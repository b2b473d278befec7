#include "common/WrdTracer.h"

#include <cstdlib>

namespace melvanor::common {

namespace {
WrdTracer* g_current = nullptr;
}

WrdTracer* current_wrd_tracer_or_null() { return g_current; }

WrdTracer& current_wrd_tracer() {
  if (g_current == nullptr) std::abort();  // the tracer list installs the null tracer first
  return *g_current;
}

void set_current_wrd_tracer(WrdTracer* tracer) { g_current = tracer; }

}  // namespace melvanor::common
