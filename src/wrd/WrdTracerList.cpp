/*
 * Holds the fixed table of WRD tracers, looks them up by letter, and keeps the open argument and
 * reader options. Each table entry pairs a letter with an accessor such as null_tracer. The
 * settings live in function-local statics, so all callers share one copy.
 */
#include "wrd/WrdTracerList.h"

#include <array>

#include "common/LetterTable.h"
#include "wrd/ConsoleTracer.h"
#include "wrd/DumbTracer.h"
#include "wrd/NullTracer.h"
#include "wrd/TtyTracer.h"

namespace melvanor::wrd {

NullTracer& null_tracer() {
  static NullTracer tracer;
  return tracer;
}

namespace {

using common::WrdTracer;

// In list order.
constexpr std::array<common::LetterEntry<WrdTracer>, 4> kTracers = {{
    common::letter_entry<WrdTracer, console_tracer>(kConsoleTracerId),
    common::letter_entry<WrdTracer, tty_tracer>(kTtyTracerId),
    common::letter_entry<WrdTracer, dumb_tracer>(kDumbTracerId),
    common::letter_entry<WrdTracer, null_tracer>(kNullTracerId),
}};
// The lookup stops at the first match, so a repeated letter would hide the later tracer.
static_assert(common::letters_unique(kTracers), "every WRD tracer needs a letter of its own");

}  // namespace

std::span<WrdTracer* const> wrd_tracers() {
  static const auto tracers = common::letter_table_members(kTracers);
  return tracers;
}

// Gives null for an unknown letter.
common::WrdTracer* find_wrd_tracer(char id) {
  for (common::WrdTracer* tracer : wrd_tracers()) {
    if (tracer->id == id) return tracer;
  }
  return nullptr;
}

void install_default_wrd_tracer() { common::set_current_wrd_tracer(&null_tracer()); }

// Callers set the argument through the returned reference; only the pointer is kept, so its text
// must outlive its use.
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

// The text is copied, and null is stored as an empty option.
void add_wrd_reader_option(const char* text) { reader_options().emplace_back(text != nullptr ? text : ""); }

const std::vector<std::string>& wrd_reader_options() { return reader_options(); }

}  // namespace melvanor::wrd
