#include "common/OutputMode.h"

#include <cstdlib>

namespace melvanor::common {

namespace {
OutputMode* g_current = nullptr;
}

OutputMode* current_output_or_null() { return g_current; }

OutputMode& current_output() {
  if (g_current == nullptr) std::abort();  // the output list installs its default mode first
  return *g_current;
}

void set_current_output(OutputMode* mode) { g_current = mode; }

int32_t output_rate() { return g_current ? g_current->rate : 22050; }

}  // namespace melvanor::common
