/*
 * Holds the one settings object that all callers share.
 */
#include "platform/Settings.h"

namespace melvanor::platform {

RunSettings& settings() {
  static RunSettings s;
  return s;
}

}  // namespace melvanor::platform
