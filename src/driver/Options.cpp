/*
 * Applies one option letter and its argument to the shared run settings. handle_option finds the
 * letter's row in the constexpr table kOptions, and the row's kind decides whether a flag is set
 * or flipped, a range-checked number is stored, or a handler runs. Options take effect in the
 * order they arrive, so a later one overrides or builds on an earlier one. Most failures are
 * reported through error() and returned as non-zero, and what was stored before the failure stays.
 * A compile-time check ties the table to kOptionString, so the two must be edited together.
 */
#include "driver/Options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/InterfaceMode.h"
#include "common/Message.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/StringList.h"
#include "common/WrdTracer.h"
#include "driver/Configuration.h"
#include "driver/NumberText.h"
#include "driver/OptionTable.h"
#include "io/OpenFile.h"
#include "output/OutputModeList.h"
#include "text/JapaneseText.h"
#include "ui/InterfaceList.h"
#include "wrd/WrdTracerList.h"

namespace melvanor::driver {

using common::MessageKind;
using common::MessageLevel;
using common::RunSettings;
using common::settings;

namespace {

// Counted in bytes, not characters.
constexpr int32_t kDefaultPatchNameLimit = 255;

// The attribute lets the compiler check each call's arguments against its format. It sits on a
// separate declaration because GCC does not accept it after the declarator of a definition.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  common::vmessage(MessageKind::Error, MessageLevel::Normal, format, args);
  va_end(args);
}

// Plain character comparison, so neither the locale nor a negative char matters, as they would
// with std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digit run at p (advancing p), saturating at the int32 maximum.
int32_t take_digits(const char*& p) {
  int64_t value = 0;
  while (is_digit(*p)) {
    // Clamping after each digit keeps the next product near ten times INT32_MAX at most, which
    // fits in 64 bits however long the run is.
    value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
    ++p;
  }
  return static_cast<int32_t>(value);
}

// Gives -1 for anything that is not a hex digit, including the terminating zero.
int32_t hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- handlers of the letters that need more than a flag or a number ----

int32_t option_balance(const char* argument) {
  // Held locally until the amount has been checked, so a bad amount leaves both balance settings
  // as they were. For example "l0.5" selects mode 1 with amount 0.5, while a bare "l" keeps the
  // earlier amount.
  int32_t mode;
  switch (argument[0]) {
    case 'r': mode = 0; break;
    case 'l': mode = 1; break;
    case 'b': mode = 2; break;
    case 'c': mode = -1; break;
    default:
      error("-b argument must be l, r, c, or b.");
      return 1;
  }
  if (argument[1] != '\0') {
    double amount = decimal_double(argument + 1);
    // NaN and infinity would poison the presence effect's arithmetic.
    if (!(amount >= 0.0) || !std::isfinite(amount)) {
      error("Invalid -b parameter.");
      return 1;
    }
    settings().presence_amount = amount;
  }
  settings().balance_mode = mode;
  return 0;
}

// The result is passed on unchanged instead of being reduced to 0 or 1. Setting
// configuration_loaded makes read_late_configuration skip its fallback file; a failed load leaves
// the flag as it was.
int32_t option_configuration_file(const char* argument) {
  int32_t result = load_configuration_from_option(argument);
  if (result == 0) common::run_state().configuration_loaded = 1;
  return result;
}

// The channel is also entered in locked_channels, by its absolute value: -10 clears bit 9 of
// drum_channels but sets bit 9 of locked_channels. Zero clears both masks. The first call must
// come first, since it rejects out-of-range numbers before n is negated, which would overflow for
// the lowest int32.
int32_t option_drum_channel(const char* argument) {
  int32_t n = decimal_int32(argument);
  RunSettings& s = settings();
  if (set_channel_bit(s.drum_channels, n, "Drum channel") != 0) return 1;
  return set_channel_bit(s.locked_channels, n < 0 ? -n : n, "Drum channel") != 0 ? 1 : 0;
}

// A negative number takes the channel out of the mask again, so -3 clears bit 2.
int32_t option_quiet_channel(const char* argument) {
  return set_channel_bit(settings().quiet_channels, decimal_int32(argument), "Quiet channel") != 0 ? 1 : 0;
}

// The row for this handler exists so that the user sees a message; handle_option rejects a letter
// without a row silently.
int32_t option_not_supported_d(const char*) {
  error("-d option is not supported");
  return 1;
}

int32_t option_not_supported_g(const char*) {
  error("-g option is not supported");
  return 1;
}

// An error count becomes a plain rejection, but the valid letters of the same argument have
// already taken effect.
int32_t option_extension_modes(const char* argument) { return parse_extension_modes(argument) != 0 ? 1 : 0; }

// The int32_t return type is there only to fit the table's handler pointer. Options after this one
// are never looked at.
[[noreturn]] int32_t option_help(const char*) {
  print_help();
  std::fflush(stdout);
  std::exit(0);
}

// Takes "n" or "n/channel". With "5/10" program 5 goes to index 9 alone, while "5" overwrites all
// channels, including those set one by one earlier, so the general form has to come first. Both
// numbers are checked before anything is stored.
int32_t option_default_program(const char* argument) {
  int64_t program = decimal_int64(argument);
  if (program < 0 || program > 127) {
    error("Default program must be between 0 and 127");
    return 1;
  }
  RunSettings& s = settings();
  if (const char* slash = std::strchr(argument, '/')) {
    int64_t channel = decimal_int64(slash + 1);
    if (channel < 1 || channel > common::kChannels) {
      error("Default program channel must be between 1 and %d", common::kChannels);
      return 1;
    }
    s.default_program[channel - 1] = static_cast<int32_t>(program);
  } else {
    s.default_program.fill(static_cast<int32_t>(program));
  }
  return 0;
}

// The first character picks the interface and the rest adjust it. The changes are relative to the
// mode's present state: "vv" raises verbosity by two, and a second "t" undoes the first.
int32_t option_interface(const char* argument) {
  char id = argument[0];
  common::InterfaceMode* mode = id != '\0' ? ui::find_interface(id) : nullptr;
  if (mode == nullptr) {
    error("Interface `%c' is not compiled in.", id);
    return 1;
  }
  // Selected before its flags are read, so an unknown flag rejects the option but leaves this
  // interface current, with the flags before it applied.
  common::set_current_interface(mode);
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    switch (*p) {
      case 'v': ++mode->verbosity; break;
      case 'q': --mode->verbosity; break;
      case 't': mode->trace = !mode->trace; break;
      default:
        error("Unknown interface option `%c'", *p);
        return 1;
    }
  }
  // Traced events stay close to the sound with few fragments. -B's range starts at
  // 0, so -1 still means that no -B came earlier.
  if (mode->trace && settings().buffer_fragments == -1) settings().buffer_fragments = 3;
  return 0;
}

// Besides extending the search, this allows read_late_configuration to try the configuration file
// in the current directory when no other was loaded.
int32_t option_search_dir(const char* argument) {
  io::add_search_dir(argument);
  settings().search_path_given = true;
  return 0;
}

// Only the first character is passed on, so anything after it is ignored.
int32_t option_noise_shaping(const char* argument) { return output::set_noise_shaping(argument[0]) != 0 ? 1 : 0; }

int32_t option_output_mode(const char* argument) { return output::select_output_mode(argument) != 0 ? 1 : 0; }

// The name is stored unopened, and "-" gets no special treatment at this point.
int32_t option_output_file(const char* argument) {
  settings().output_file_given = true;
  settings().output_file_name = argument;
  return 0;
}

// A longer name is cut without a message.
int32_t option_default_patch(const char* argument) {
  settings().default_patch_name.assign(argument, std::min<size_t>(std::strlen(argument), kDefaultPatchNameLimit));
  return 0;
}

int32_t option_cache_size(const char* argument) {
  size_t length = std::strlen(argument);
  // The length test keeps length - 1 from wrapping around on an empty argument.
  char last = length > 0 ? argument[length - 1] : '\0';
  int32_t size;
  // The suffix multiplies a possibly fractional number, so "1.5k" gives 1536 and "4M" gives
  // 4194304. Without a suffix the argument is read as a whole number.
  if (last == 'k' || last == 'K') {
    size = saturate_int32(std::round(decimal_double(argument) * 1024.0));
  } else if (last == 'm' || last == 'M') {
    size = saturate_int32(std::round(decimal_double(argument) * 1048576.0));
  } else {
    size = decimal_int32(argument);
  }
  settings().resample_cache_size = size;
  return 0;
}

int32_t option_sampling_rate(const char* argument) {
  // For example 44.1 becomes 44100, and 44100 is kept as it is. A value such as 800 is already
  // taken as Hz and then fails the range check, which runs before the store, so a rejected rate
  // leaves the earlier one in place.
  double f = decimal_double(argument);
  // An integer part below 100 means kHz.
  int32_t rate = f < 100.0 ? saturate_int32(f * 1000.0 + 0.5) : saturate_int32(f);
  if (check_range(rate, 4000, 65000, "Resampling frequency") != 0) return 1;
  settings().sampling_rate = rate;
  return 0;
}

// The code name is not checked here. The cache is reset after the store so that a choice made
// under the earlier name is not kept.
int32_t option_text_code(const char* argument) {
  settings().output_text_code = argument;
  text::reset_output_code_cache();
  return 0;
}

int32_t option_wrd_tracer(const char* argument) {
  // The tracer is handed a bare pointer to this text, which therefore has to outlive the call and
  // the caller's argument. The next tracer selection replaces it.
  static std::string open_argument;
  // A leading R passes the rest to the reader and leaves the current tracer alone, so no tracer
  // can be selected by that letter.
  if (argument[0] == 'R') {
    wrd::add_wrd_reader_option(argument + 1);
    return 0;
  }
  common::WrdTracer* tracer = argument[0] != '\0' ? wrd::find_wrd_tracer(argument[0]) : nullptr;
  if (tracer == nullptr) {
    error("WRD Tracer `%c' is not compiled in.", argument[0]);
    return 1;
  }
  common::set_current_wrd_tracer(tracer);
  open_argument = argument + 1;
  wrd::wrd_open_argument() = open_argument.c_str();
  return 0;
}

// A bad letter is reported but does not stop the loop: "rXR" switches the setting on, reports X,
// switches it off and returns 1.
int32_t option_windows_modes(const char* argument) {
  int32_t errors = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    switch (*p) {
      case 'r': settings().use_converter_library = true; break;
      case 'R': settings().use_converter_library = false; break;
      default:
        error("-w: Illegal mode `%c'", *p);
        ++errors;
    }
  }
  return errors != 0 ? 1 : 0;
}

// Nothing is parsed yet. The text waits until read_late_configuration has it read after the option
// scan, so a mistake in it shows up there and not as a rejected option.
int32_t option_configuration_text(const char* argument) {
  std::string text = resolve_escapes(argument);
  common::string_list_add(common::run_state().configuration_texts, text.data(), text.size());
  return 0;
}

// ---- the table ----

constexpr OptionEntry flag_row(char letter, bool RunSettings::*flag, const char* help) {
  // takes_argument keeps its default here; table_matches_option_string stops the build if that
  // disagrees with the option string.
  OptionEntry e;
  e.letter = letter;
  e.kind = OptionKind::Flag;
  e.flag = flag;
  e.help = help;
  return e;
}

// Giving such an option twice restores the first state, unlike a flag row, which only ever
// switches on.
constexpr OptionEntry toggle_row(char letter, bool RunSettings::*flag, const char* help) {
  OptionEntry e = flag_row(letter, flag, help);
  e.kind = OptionKind::Toggle;
  return e;
}

// low and high bound the number as the user types it; offset is added afterwards. The -R row
// accepts 0 to 3 with offset 1 and so stores 1 to 4. range_name begins the range message and must
// not be null.
constexpr OptionEntry number_row(char letter, int32_t RunSettings::*number, int32_t low, int32_t high,
                                 int32_t offset, const char* range_name, const char* help) {
  OptionEntry e;
  e.letter = letter;
  e.takes_argument = true;
  e.kind = OptionKind::Number;
  e.number = number;
  e.low = low;
  e.high = high;
  e.offset = offset;
  e.range_name = range_name;
  e.help = help;
  return e;
}

// takes_argument is a parameter because custom letters come in both forms: -h has no argument and
// its handler ignores the text.
constexpr OptionEntry custom_row(char letter, bool takes_argument, int32_t (*handler)(const char*),
                                 const char* help) {
  OptionEntry e;
  e.letter = letter;
  e.takes_argument = takes_argument;
  e.kind = OptionKind::Custom;
  e.handler = handler;
  e.help = help;
  return e;
}

// To add an option, add its row here and its letter to kOptionString, followed by a colon if it
// takes an argument; otherwise the build fails. Lookup is by letter, so row order does not affect
// it.
constexpr std::array kOptions = {
    custom_row('o', true, option_output_file, "  -o file Output to another file (Use \"-\" for stdout)"),
    custom_row('O', true, option_output_mode, "  -O mode Select output mode and format (see below for list)"),
    custom_row('s', true, option_sampling_rate, "  -s f    Set sampling frequency to f (Hz or kHz)"),
    flag_row('a', &RunSettings::antialiasing, "  -a      Enable the antialiasing filter"),
    custom_row('n', true, option_noise_shaping, "  -n n    Enable the n th degree noiseshaping filter (n:0 to 4)"),
    toggle_row('f', &RunSettings::fast_decay, "  -f      Enable fast decay mode"),
    number_row('p', &RunSettings::polyphony, 1, 256, 0, "Polyphony", "  -p n    Allow n-voice polyphony"),
    number_row('A', &RunSettings::amplification, 0, 800, 0, "Amplification",
               "  -A n    Amplify volume by n percent (may cause clipping)"),
    number_row('C', &RunSettings::control_ratio, 1, 255, 0, "Control ratio",
               "  -C n    Set ratio of sampling and control frequencies"),
    custom_row('S', true, option_cache_size, "  -S n    Cache size (0 means no cache)"),
    custom_row('L', true, option_search_dir, "  -L dir  Append dir to search path"),
    custom_row('c', true, option_configuration_file, "  -c file Read extra configuration file"),
    custom_row('I', true, option_default_program, "  -I n    Use program n as the default"),
    custom_row('P', true, option_default_patch, "  -P file Use patch file for all programs"),
    custom_row('D', true, option_drum_channel, "  -D n    Play drums on channel n"),
    custom_row('Q', true, option_quiet_channel, "  -Q n    Ignore channel n"),
    toggle_row('F', &RunSettings::fast_panning, "  -F      Enable fast panning"),
    flag_row('U', &RunSettings::unload_instruments, "  -U      Unload instruments from memory between MIDI files"),
    number_row('R', &RunSettings::release_modification, 0, 3, 1, "Modify Release",
               "  -R n    Modify envelope release (pseudo reverb)\n"
               "               n=0 : Long slight release\n"
               "                 1 : Long loud release\n"
               "                 2 : Short release\n"
               "                 3 : No release"),
    custom_row('b', true, option_balance,
               "  -b mode Set balance of presence panning:\n"
               "            mode=r : Right\n"
               "                 l : Left\n"
               "                 b : Both\n"
               "                 c : Center (default)"),
    toggle_row('r', &RunSettings::reverb_mode, "  -r      Use reverb mode (toggle on/off)"),
    custom_row('i', true, option_interface, "  -i mode Select user interface (see below for list)"),
    number_row('B', &RunSettings::buffer_fragments, 0, 1000, 0, "Buffer fragments",
               "  -B n    Set number of buffer fragments"),
    flag_row('e', &RunSettings::raise_priority, "  -e      Increase thread priority (evil) - be careful!"),
    custom_row('h', false, option_help, "  -h      Display this help message"),
    custom_row('x', true, option_configuration_text,
               "  -x \"configuration-string\"\n"
               "          Read configuration from command line argument"),
    toggle_row('j', &RunSettings::realtime_loading, "  -j      Realtime load instrument (toggle on/off)"),
    custom_row('t', true, option_text_code,
               "  -t code Output text language code:\n"
               "              code=auto  : Auto conversion by `LANG' environment variable\n"
               "                           (UNIX only)\n"
               "                   ascii : Convert unreadable characters to '.'(0x2e)\n"
               "                   nocnv : No conversion\n"
               "                   euc   : EUC-japan\n"
               "                   jis   : JIS\n"
               "                   sjis  : shift JIS\n"
               "                   utf8  : UTF-8"),
    custom_row('E', true, option_extension_modes,
               "  -E mode Melvanor synth extensional modes:\n"
               "              mode=w/W : Enable/Disable Modulation wheel.\n"
               "                   p/P : Enable/Disable Portamento.\n"
               "                   v/V : Enable/Disable NRPN Vibrato.\n"
               "                   r/R : Enable/Disable Reverb control.\n"
               "                   c/C : Enable/Disable Chorus control.\n"
               "                   s/S : Enable/Disable Channel pressure.\n"
               "                   x/X : Enable/Disable XG Bank select LSB\n"
               "                   t/T : Enable/Disable Trace Text Meta Event at playing\n"
               "                   o/O : Enable/Disable Overlapped voice\n"
               "                   m<HH>: Define default Manufacture ID <HH> in two hex\n"
               "                   b<n>: Use tone bank <n> as the default\n"
               "                   B<n>: Always use tone bank <n>\n"
               "              default: -E wpvRCSTo"),
    custom_row('w', true, option_windows_modes,
               "  -w mode Windows extensional modes:\n"
               "              mode=r/R : Enable/Disable rcpcv dll"),
    custom_row('W', true, option_wrd_tracer, "  -W mode Select WRD interface (see below for list)"),
    // Accepted by the scanner, but not offered in the help.
    custom_row('d', true, option_not_supported_d, nullptr),
    custom_row('g', true, option_not_supported_g, nullptr),
};

// Every letter of the option string has exactly one row, with the same argument rule,
// and the table has no other rows.
constexpr bool table_matches_option_string() {
  size_t letters = 0;
  for (const char* p = kOptionString; *p != '\0'; ++p) {
    if (*p == ':') continue;
    ++letters;
    // At the last letter p[1] is the terminating zero, so this read stays inside the string.
    bool takes_argument = p[1] == ':';
    int found = 0;
    for (const OptionEntry& e : kOptions) {
      if (e.letter != *p) continue;
      ++found;
      if (e.takes_argument != takes_argument) return false;
      // handle_option uses these pointers without testing them, so a missing one has to be caught
      // at compile time.
      if (e.kind == OptionKind::Number && (e.number == nullptr || e.range_name == nullptr)) return false;
      if ((e.kind == OptionKind::Flag || e.kind == OptionKind::Toggle) && e.flag == nullptr) return false;
      if (e.kind == OptionKind::Custom && e.handler == nullptr) return false;
    }
    if (found != 1) return false;
  }
  // Each letter has matched one row by now, so with no letter repeated in the string, equal totals
  // mean that no row is left over.
  return letters == kOptions.size();
}
static_assert(table_matches_option_string(), "the option table must match the option string");

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const OptionEntry> option_table() { return kOptions; }

// Returns null for a letter without a row. The pointer refers to the static table and must not be
// freed.
const OptionEntry* find_option(int32_t letter) {
  for (const OptionEntry& e : kOptions) {
    if (e.letter == letter) return &e;
  }
  return nullptr;
}

int32_t check_range(int64_t value, int64_t low, int64_t high, const char* name) {
  if (value >= low && value <= high) return 0;
  // %ld needs a long, which int64_t is not on every platform, hence the casts.
  error("%s must be between %ld and %ld", name, static_cast<long>(low), static_cast<long>(high));
  return -1;
}

// For example 10 sets bit 9 (0x200) and -10 clears it. As 0 empties the mask, 0 followed by 10
// leaves channel 10 alone. A rejected number leaves the mask untouched.
int32_t set_channel_bit(uint32_t& mask, int32_t n, const char* name) {
  if (n == 0) {
    mask = 0;
  } else if (n >= 1 && n <= common::kChannels) {
    // The unsigned 1u matters for channel 32, whose bit is the top one.
    mask |= 1u << (n - 1);
  } else if (n <= -1 && n >= -common::kChannels) {
    mask &= ~(1u << (-n - 1));
  } else {
    error("%s must be between 1 and %d, or between -1 and -%d, or 0\n", name, common::kChannels,
          common::kChannels);
    return -1;
  }
  return 0;
}

int32_t handle_option(int32_t letter, const char* argument) {
  const OptionEntry* entry = find_option(letter);
  if (entry == nullptr || letter == '?') return 1;
  // Handlers index argument[0] and call strlen without a null test, so a missing argument reaches
  // them as empty text.
  const char* text = argument != nullptr ? argument : "";
  RunSettings& s = settings();
  switch (entry->kind) {
    case OptionKind::Flag:
      s.*(entry->flag) = true;
      return 0;
    case OptionKind::Toggle:
      s.*(entry->flag) = !(s.*(entry->flag));
      return 0;
    case OptionKind::Number: {
      // Read as 64 bits and checked before narrowing, so the cast below cannot change the value.
      // On failure the setting keeps its earlier value.
      int64_t value = decimal_int64(text);
      if (check_range(value, entry->low, entry->high, entry->range_name) != 0) return 1;
      s.*(entry->number) = static_cast<int32_t>(value) + entry->offset;
      return 0;
    }
    case OptionKind::Custom:
      return entry->handler(text);
  }
  // Reached only if kind holds none of the listed values.
  return 1;
}

namespace {

// The -E letters that switch a setting on (lower case) or off (upper case).
struct ExtensionSwitch {
  char on;
  char off;
  bool RunSettings::*setting;
};
// Plain on/off pairs only. Letters that read a number or have other side effects are handled in
// the switch of parse_extension_modes.
constexpr ExtensionSwitch kExtensionSwitches[] = {
    {'w', 'W', &RunSettings::modulation_wheel}, {'p', 'P', &RunSettings::portamento},
    {'v', 'V', &RunSettings::nrpn_vibrato},     {'r', 'R', &RunSettings::reverb_control},
    {'s', 'S', &RunSettings::channel_pressure}, {'t', 'T', &RunSettings::trace_text_meta},
    {'o', 'O', &RunSettings::overlapped_voices},
};

// Matches either letter of a pair; the caller compares with on to learn which way to switch.
const ExtensionSwitch* find_extension_switch(char c) {
  for (const ExtensionSwitch& entry : kExtensionSwitches) {
    if (c == entry.on || c == entry.off) return &entry;
  }
  return nullptr;
}

}  // namespace

// Reads one mode letter at a time, and a letter with a value moves p past that value. "Wc70b8"
// switches the modulation wheel off, sets chorus level 70 and selects tone bank 8. Errors are
// counted without stopping, so later letters still apply.
int32_t parse_extension_modes(const char* text) {
  if (text == nullptr) return 0;
  RunSettings& s = settings();
  int32_t errors = 0;
  const char* p = text;
  while (*p != '\0') {
    char c = *p++;
    if (const ExtensionSwitch* on_off = find_extension_switch(c)) {
      s.*(on_off->setting) = c == on_off->on;
      continue;
    }
    switch (c) {
      case 'c':
        s.chorus_control = 1;
        // Without digits the level is -1, which marks it as not given. Larger numbers wrap instead
        // of being clamped: 200 & 0x7F is 72.
        s.chorus_level = is_digit(*p) ? (take_digits(p) & 0x7F) : -1;
        break;
      case 'C': s.chorus_control = 0; break;
      case 'x':
      case 'X':
        // Only a warning: it is not counted as an error, so the option is still accepted.
        error("Warning: -E%c is obsoleted!!", c);
        break;
      case 'm': {
        // Two characters follow, or fewer when the text ends first.
        size_t present = 0;
        while (present < 2 && p[present] != '\0') ++present;
        // strcmp looks at all the remaining text, so the two-letter names match only at the very
        // end. A hex value may be followed by more modes: "m43w" gives 4 * 16 + 3 = 67 and then
        // handles w.
        if (std::strcmp(p, "gs") == 0 || std::strcmp(p, "GS") == 0) {
          s.default_manufacturer_id = 0x41;
        } else if (std::strcmp(p, "xg") == 0 || std::strcmp(p, "XG") == 0) {
          s.default_manufacturer_id = 0x43;
        } else if (std::strcmp(p, "gm") == 0 || std::strcmp(p, "GM") == 0) {
          s.default_manufacturer_id = 0x7E;
        } else if (present == 2 && hex_digit_value(p[0]) >= 0 && hex_digit_value(p[1]) >= 0) {
          s.default_manufacturer_id = hex_digit_value(p[0]) * 16 + hex_digit_value(p[1]);
        } else {
          error("-Em: Illegal value");
          ++errors;
          // A bad value also resets the ID instead of keeping the earlier one.
          s.default_manufacturer_id = 0;
        }
        // Consumed even after an error, so the rejected characters are not read again as modes.
        // present never reaches beyond the terminating zero.
        p += present;
        break;
      }
      case 'b':
        // No digits means bank 0 here but -1 for B below. Both wrap at 128, so 130 selects bank 2.
        s.default_tone_bank = is_digit(*p) ? (take_digits(p) & 0x7F) : 0;
        break;
      case 'B':
        s.always_tone_bank = is_digit(*p) ? (take_digits(p) & 0x7F) : -1;
        break;
      default:
        error("-E: Illegal mode `%c'", c);
        ++errors;
    }
  }
  return errors;
}

// The result holds the escapes replaced by single characters; null text gives an empty string.
std::string resolve_escapes(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    // Moves to the escaped character, which the loop's own step then skips. The zero case has to
    // return, or that step would run past the end of the text. Only one character is examined, so
    // "\012" ends the text and is not an octal code.
    ++p;
    switch (*p) {
      case '\0': return out;  // a backslash at the very end is dropped
      case '0': return out;   // a zero byte ends the text
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default: out += *p; break;  // also the backslash itself
    }
  }
  return out;
}

}  // namespace melvanor::driver
