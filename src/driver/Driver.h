#pragma once
#include <cstdint>

namespace melvanor::driver {

// The program entry: start-up, options, configuration, the driver; returns the exit code.
int program_main(int argc, char** argv);

}  // namespace melvanor::driver
