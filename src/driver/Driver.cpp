#include "driver/Driver.h"

#include <cstdio>

#include "platform/Settings.h"

namespace melvanor::driver {

int program_main(int argc, char** argv) {
  (void)argv;
  if (argc <= 1) {
    std::printf("\n Melvanor version %s -- Experimental MIDI to WAVE converter\n", platform::kVersionText);
    return 0;
  }
  return 1;
}

}  // namespace melvanor::driver
