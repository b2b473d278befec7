#pragma once
// The option handler: one option letter and its argument into the run settings.
#include <cstdint>

namespace melvanor::driver {

// The option string of the command line.
constexpr const char* kOptionString = "A:aB:b:C:c:D:d:eE:Ffg:hI:i:jL:n:O:o:P:p:Q:R:rS:s:t:UW:w:x:";

// 0 accepted; non-zero rejected. Also called by configuration "opt" lines.
int32_t handle_option(int32_t letter, const char* argument);
// The -E argument; returns the number of errors counted.
int32_t parse_extension_modes(const char* text);
void print_help();

}  // namespace melvanor::driver
