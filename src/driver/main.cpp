/*
 * Runs the program, then flushes all output streams before returning its code.
 */
#include <cstdio>

#include "driver/Driver.h"

int main(int argc, char** argv) {
  int code = melvanor::driver::program_main(argc, argv);
  std::fflush(nullptr);
  return code;
}
