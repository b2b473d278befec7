#pragma once
// The WRD tracers in list order; the current one defaults to "No WRD trace" ('-').
#include <span>
#include <string>
#include <vector>

#include "common/WrdTracer.h"

namespace melvanor::wrd {

std::span<common::WrdTracer* const> wrd_tracers();
common::WrdTracer* find_wrd_tracer(char id);
void install_default_wrd_tracer();
// The open argument given after the -W letter (none when not given).
const char*& wrd_open_argument();
// Options for the WRD reader given with -WR, in the order given.
void add_wrd_reader_option(const char* text);
const std::vector<std::string>& wrd_reader_options();

}  // namespace melvanor::wrd
