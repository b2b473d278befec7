#pragma once
// The event-listing output mode ('l'): lists a song's events and instrument use.
#include "platform/OutputMode.h"

namespace melvanor::output {

platform::OutputMode& list_mode();

}  // namespace melvanor::output
