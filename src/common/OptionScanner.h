#pragma once
// The command-line option scanner: walks clustered single-letter options.
#include <cstdint>

namespace melvanor::common {

struct OptionScanner {
  int32_t option_index = 1;
  const char* option_argument = nullptr;
  int32_t cluster_position = 0;  // letter inside the current word, 0 at a word start
  int32_t option_errors = 1;     // 1: report scanning errors on standard error
};

OptionScanner& option_scanner();
// Next option letter, '?' on an error, -1 at the end of the options.
int32_t scan_option(int32_t argc, char** argv, const char* options);

}  // namespace melvanor::common
