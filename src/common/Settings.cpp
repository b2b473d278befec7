/*
 * Holds the one RunSettings object, built with its defaults on first use.
 */
#include "common/Settings.h"

namespace melvanor::common {

RunSettings& settings() {
  static RunSettings s;
  return s;
}

}  // namespace melvanor::common
