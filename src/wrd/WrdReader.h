#pragma once
// The WRD script reader. A song may come with a script of the same name: lyrics and
// screen commands timed in measures and steps of the song's own bar grid. read_wrd finds
// the script and files its commands as ME_WRD events into the song's event list (at MIDI
// ticks, before the list is converted to samples); apply_wrd, called through the trace
// queue while the song plays, gathers each command's values and hands the command to the
// current WRD tracer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/Url.h"

namespace melvanor::wrd {

// The settings of the -WR option strings: "d" (MIMPI compatibility level), "f" (a script
// for songs without one), "F" (a script instead of the song's), "p" (a script directory).
struct WrdReaderOptions {
  int32_t mimpi_level = 1;
  std::string fallback_script;
  std::string forced_script;
};

// Reads the script of the song into the event list. 1 when a script was read, 0 when
// none was found. The song's tracks must have been read (time signatures, length).
int32_t read_wrd(const char* song_name);
// Reads a script from the stream into the event list of the song being read.
void read_wrd_script(io::URL& script, int32_t mimpi_level);

// The trace queue's WRD operation: code -1 forgets the collected values; code 55 adds its
// value to them; any other code adds its value and passes the command to the tracer.
void apply_wrd(int32_t code, int32_t argument);
// At most this many values are collected for one command; further ones are dropped.
constexpr int32_t kMaxWrdValues = 256;

// Adds a directory to the user's script directories (searched first).
void add_wrd_path(const char* directory);

// Makes read_song read scripts and the engine deliver ME_WRD events to apply_wrd.
void install_wrd_reader();

// Reads one -WR option string ("key=value" items separated by ',' or ';').
void parse_wrd_options(std::string_view text, WrdReaderOptions& options);
// The reader's options (read from the -WR strings at the first script).
WrdReaderOptions& wrd_reader_settings();
// Forgets the options and user directories, so the -WR strings are read again (tests).
void reset_wrd_reader();

// The directories searched for the song's script, in order.
std::vector<std::string> wrd_search_path(const char* song_name);
// The song's script name: its extension replaced by "WRD" when the extension begins
// with an upper-case letter, else by "wrd"; empty when the name has no extension.
std::string wrd_script_name(const char* song_name);

}  // namespace melvanor::wrd
