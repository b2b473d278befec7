/*
 * Holds the process-wide run state and mutex, each created on first use.
 */
#include "platform/RunState.h"

namespace melvanor::platform {

RunState& run_state() {
  static RunState state;
  return state;
}

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace melvanor::platform
