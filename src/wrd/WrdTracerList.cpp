#include "wrd/WrdTracerList.h"

#include "wrd/NullTracer.h"

namespace melvanor::wrd {

NullTracer& null_tracer() {
  static NullTracer tracer;
  return tracer;
}

// In list order; the console, TTY and dumb tracers ('w', 't', 'd') go before the null one.
std::span<common::WrdTracer* const> wrd_tracers() {
  static common::WrdTracer* const tracers[] = {&null_tracer()};
  return tracers;
}

common::WrdTracer* find_wrd_tracer(char id) {
  for (common::WrdTracer* tracer : wrd_tracers()) {
    if (tracer->id == id) return tracer;
  }
  return nullptr;
}

void install_default_wrd_tracer() { common::set_current_wrd_tracer(&null_tracer()); }

const char*& wrd_open_argument() {
  static const char* argument = nullptr;
  return argument;
}

namespace {
std::vector<std::string>& reader_options() {
  static std::vector<std::string> options;
  return options;
}
}  // namespace

void add_wrd_reader_option(const char* text) { reader_options().emplace_back(text != nullptr ? text : ""); }

const std::vector<std::string>& wrd_reader_options() { return reader_options(); }

}  // namespace melvanor::wrd
