/*
 * Holds the single RunState and the single process lock, each built on first use, and fills in the
 * program name.
 */
#include "common/RunState.h"

#include <cstring>

#include "common/TextUtil.h"

namespace melvanor::common {

RunState& run_state() {
  static RunState state;
  return state;
}

void set_program_name(const char* argv0) {
  if (argv0 == nullptr) return;
  // "/usr/bin/player" gives "player"; a name without '/' is taken whole.
  const char* slash = std::strrchr(argv0, '/');
  copy_text(run_state().program_name, slash != nullptr ? slash + 1 : argv0,
            static_cast<int32_t>(sizeof run_state().program_name));
}

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace melvanor::common
