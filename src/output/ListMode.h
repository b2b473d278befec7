#pragma once
// The event-listing output mode ('l'): lists a song's events and instrument use.
#include "common/OutputMode.h"

namespace melvanor::output {

constexpr char kListModeId = 'l';
common::OutputMode& list_mode();

}  // namespace melvanor::output
