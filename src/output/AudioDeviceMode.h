#pragma once
// The sound-card output mode ('d').
#include "platform/OutputMode.h"

namespace melvanor::output {

platform::OutputMode& audio_device_mode();

}  // namespace melvanor::output
