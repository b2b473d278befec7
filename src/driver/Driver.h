#pragma once
// The program entry and the driver that opens the interface, the WRD tracer and the
// output mode, hands the song list to the interface's play list and closes them again.
#include <cstdint>

namespace melvanor::driver {

// Exit codes of the run.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitUsage = 1,         // option or configuration error, no song named, WRD tracer failed
  kExitNothingPlayed = 1,  // none of the songs named could be read
  kExitOutputFailed = 2,  // the output mode could not be opened, or audio could not be written
  kExitInterfaceFailed = 3,
  kExitOutOfMemory = 10,
  kExitInterrupted = 255,  // ended by a signal
};

// Start-up, configuration, options and the driver; returns the exit code.
int program_main(int argc, char** argv);

// Opens the current interface, WRD tracer and output mode in that order, plays the
// songs through the interface's play list and closes everything; returns the exit code.
int run_driver(int32_t count, char** names);

}  // namespace melvanor::driver
