#pragma once
// The option handler: one option letter and its argument into the run settings.
// Every letter is described once, in the option table (driver/OptionTable.h), which the
// handler and the help text both read.
#include <cstdint>
#include <string>

namespace melvanor::driver {

// The option string of the command line.
constexpr const char* kOptionString = "A:aB:b:C:c:D:d:eE:Ffg:hI:i:jL:n:O:o:P:p:Q:R:rS:s:t:UW:w:x:";

// 0 accepted; non-zero rejected. Also called by configuration "opt" lines. A letter
// without an entry (or '?') is rejected without a message. -h prints the help and ends
// the process with status 0. -c returns the configuration reading's result (0, 1 or 2).
int32_t handle_option(int32_t letter, const char* argument);
// The -E argument; returns the number of errors counted. Also used by the full-screen
// interface's "ExtMode>" prompt.
int32_t parse_extension_modes(const char* text);
void print_help();

// 0 when low <= value <= high; otherwise -1 after "%s must be between %ld and %ld".
int32_t check_range(int64_t value, int64_t low, int64_t high, const char* name);
// The -D / -Q rule: n = 0 clears the mask, 1..32 sets bit n - 1, -32..-1 clears bit
// -n - 1; any other n is reported and gives -1.
int32_t set_channel_bit(uint32_t& mask, int32_t n, const char* name);

// -x adds its text, escapes resolved, to run_state().configuration_texts.
// The -x escapes: \\ \a \b \f \n \r \t \v, \0 ends the text, \c gives c, and a
// backslash at the very end is dropped.
std::string resolve_escapes(const char* text);

}  // namespace melvanor::driver
