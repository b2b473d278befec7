#include "driver/Driver.h"

int main(int argc, char** argv) { return melvanor::driver::program_main(argc, argv); }
