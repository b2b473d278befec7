#pragma once
// The sound-card output mode ('d'): plays through the wave-out layer
// (platform/WaveOut.h) and estimates the heard position from the clock.
#include "common/OutputMode.h"

namespace melvanor::output {

constexpr char kAudioDeviceModeId = 'd';
common::OutputMode& audio_device_mode();

// The clock of the position estimate, in seconds (platform::elapsed_seconds unless a
// test sets another; none restores it).
using AudioDeviceClock = double (*)();
void set_audio_device_clock(AudioDeviceClock clock);

}  // namespace melvanor::output
