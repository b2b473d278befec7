// The help text of -h: a banner, the usage line, one block per option of the option
// table (in table order), then the letter-chosen families with their modifiers.
#include <cstdio>

#include "common/InterfaceMode.h"
#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/WrdTracer.h"
#include "driver/OptionTable.h"
#include "driver/Options.h"
#include "output/OutputModeList.h"
#include "ui/InterfaceList.h"
#include "wrd/WrdTracerList.h"

namespace melvanor::driver {

namespace {

// Entries carry no newline because put_line adds one, so an empty string prints as a blank line.
constexpr const char* kNoticeLines[] = {
    " A software synthesizer: MIDI songs played with GUS patches and SoundFonts,",
    " on the sound card or into WAVE, AU, AIFF and raw audio files.",
    "",
    " Melvanor is provided as is, without warranty of any kind.",
    "",
};

// Case matters in these letters: `U' is U-Law but `u' is unsigned, and `S' is stereo but `s' is
// signed.
constexpr const char* kFormatOptionLines[] = {
    "Output format options (append to -O? option):",
    "   `8'    8-bit sample width",
    "   `1'    16-bit sample width",
    "   `U'    U-Law encoding",
    "   `A'    A-Law encoding",
    "   `l'    linear encoding",
    "   `M'    monophonic",
    "   `S'    stereo",
    "   `s'    signed output",
    "   `u'    unsigned output",
    "   `x'    byte-swapped output",
};

constexpr const char* kInterfaceOptionLines[] = {
    "Interface options (append to -i? option):",
    "   `v'    more verbose (cumulative)",
    "   `q'    quieter (cumulative)",
    "   `t'    trace playing",
};

// The text goes through fputs, not printf, so a percent sign in a help line prints as it stands.
void put_line(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
}

}  // namespace

// The option, WRD, output and interface lists are read from their tables on each call, so a new
// row shows up by itself. The format and interface modifiers are fixed text and must be edited by
// hand.
void print_help() {
  std::printf(" Melvanor version %s\n", common::kVersionText);
  for (const char* line : kNoticeLines) put_line(line);
  put_line("Usage:");
  std::printf("  %s [options] filename [...]\n", common::run_state().program_name);
  put_line("");
  put_line("");
  put_line("Options:");
  for (const OptionEntry& entry : option_table()) {
    // A help text may hold several lines joined by '\n'. Only the last newline is added here, so a
    // text that ended in one would leave a blank line after it.
    if (entry.help != nullptr) put_line(entry.help);
  }

  put_line("");
  put_line("Available WRD interfaces (-W option):");
  for (const common::WrdTracer* tracer : wrd::wrd_tracers()) {
    std::printf("  -W%c     %s\n", tracer->id, tracer->description);
  }
  put_line("");
  put_line("Available output modes (-O option):");
  for (const common::OutputMode* mode : output::output_modes()) {
    std::printf("  -O%c     %s\n", mode->id, mode->description);
  }
  put_line("");
  for (const char* line : kFormatOptionLines) put_line(line);
  put_line("");
  put_line("Available interfaces (-i option):");
  for (const common::InterfaceMode* mode : ui::interface_modes()) {
    std::printf("  -i%c     %s\n", mode->id, mode->description);
  }
  put_line("");
  for (const char* line : kInterfaceOptionLines) put_line(line);
  // Pushes buffered text out before returning, so it comes ahead of anything written to stderr
  // later.
  std::fflush(stdout);
}

}  // namespace melvanor::driver
