#pragma once
// The output modes in list order ('d', 'w', 'r', 'u', 'a', 'f', 'l') and their selection.
#include <cstdint>
#include <span>

#include "common/OutputMode.h"

namespace melvanor::output {

std::span<common::OutputMode* const> output_modes();
common::OutputMode* find_output_mode(char id);
// Installs the default mode ('d') as the current one.
void install_default_output_mode();
// The -O argument; 0 or 1 after an error message.
int32_t select_output_mode(const char* text);
// The -n argument's first character; 0, or -1 after the error message.
int32_t set_noise_shaping(char degree);

}  // namespace melvanor::output
