// Program entry: built-in defaults, configuration search, options, late configuration
// and the song list, then the driver.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Message.h"
#include "common/OptionScanner.h"
#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/Settings.h"
#include "common/StringList.h"
#include "driver/Configuration.h"
#include "driver/Driver.h"
#include "driver/Options.h"
#include "instruments/ToneBank.h"
#include "io/Archive.h"
#include "io/Url.h"
#include "output/OutputModeList.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/Signals.h"
#include "synth/Kernels.h"
#include "synth/TraceQueue.h"
#include "ui/InterfaceList.h"
#include "ui/NewInterface.h"
#include "wrd/WrdReader.h"
#include "wrd/WrdTracerList.h"

#ifndef MELVANOR_SYSCONFDIR
#define MELVANOR_SYSCONFDIR "/etc"
#endif

namespace melvanor::driver {

namespace {
using common::MessageKind;
using common::MessageLevel;

constexpr const char* kConfigurationName = "melvanor.cfg";
// Read when no configuration was loaded and -L named a directory.
constexpr const char* kLateConfigurationName = "./melvanor.cfg";
constexpr uint32_t kStartupWarningDelayMs = 1000;

void print_version_line() {
  std::printf(" Melvanor version %s -- Experimental MIDI to WAVE converter\n", common::kVersionText);
}

void print_banner() {
  std::printf("\n");
  print_version_line();
  std::printf(" Plays MIDI songs with sampled instruments, to the sound card or to audio files.\n");
  std::printf(" Run \"%s -h\" to see the options.\n", common::run_state().program_name);
}

void set_builtin_defaults() {
  common::RunSettings& s = common::settings();
  s.quiet_channels = 0;
  s.drum_channels = common::default_drum_mask();
  s.default_program.fill(0);
  instruments::free_special_patches(-1);
  platform::random_number(-1);
  ui::install_default_interface();
  ui::set_extension_mode_parser(parse_extension_modes);
  wrd::install_default_wrd_tracer();
  wrd::install_wrd_reader();
  output::install_default_output_mode();
}

// Whether the file can be opened at all; its reading reports its own problems.
bool can_open(const std::string& path, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  ::close(fd);
  return true;
}

// The program's own directory first; the system configuration directory only when
// that did not load.
void read_system_configuration() {
  common::RunState& run = common::run_state();
  std::string directory = platform::executable_directory();
  int error = 0;
  if (!directory.empty()) {
    std::string own = directory + kConfigurationName;
    if (can_open(own, error) && load_configuration(own.c_str(), 0) == 0) {
      run.configuration_loaded = 1;
      return;
    }
  }
  std::string system = std::string(MELVANOR_SYSCONFDIR) + "/" + kConfigurationName;
  if (load_configuration(system.c_str(), 0) == 0) run.configuration_loaded = 1;
}

// Read in addition to the system file; never stops the run and does not count as a
// loaded configuration.
void read_personal_configuration() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("home");
  if (home == nullptr) {
    common::message(MessageKind::Info, MessageLevel::Detail, "Warning: HOME environment is not defined.");
    return;
  }
  static constexpr const char* kPersonalNames[] = {"/melvanor.cfg", "/_melvanor.cfg", "/.melvanor.cfg"};
  std::string last;
  int error = 0;
  for (const char* name : kPersonalNames) {
    std::string path = std::string(home) + name;
    if (can_open(path, error)) {
      if (load_configuration(path.c_str(), 0) != 0) {
        common::message(MessageKind::Info, MessageLevel::Detail,
                          "Warning: Can't read ~/.melvanor.cfg correctly");
      }
      return;
    }
    last = path;
  }
  common::message(MessageKind::Info, MessageLevel::Detail, "%s: %s", last.c_str(), std::strerror(error));
}

// Returns false when an option was rejected.
bool scan_options(int argc, char** argv) {
  common::OptionScanner& scanner = common::option_scanner();
  scanner = common::OptionScanner{};
  // The word people type first is -h, however a word beginning with "--" otherwise
  // ends the options.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) return handle_option('h', nullptr) == 0;
  for (;;) {
    int32_t letter = common::scan_option(argc, argv, kOptionString);
    if (letter == -1) return true;
    if (handle_option(letter, scanner.option_argument) != 0) return false;
  }
}

// The late configuration and the -x texts; returns the number of problems.
int32_t read_late_configuration() {
  common::RunState& run = common::run_state();
  int32_t problems = 0;
  if (!run.configuration_loaded) {
    if (!common::settings().search_path_given) {
      problems = 1;
    } else if (load_configuration(kLateConfigurationName, 0) != 0) {
      problems = 1;
    }
  }
  // A text may add further texts ("opt x"); they are appended and read in turn.
  for (common::StringNode* node = run.configuration_texts.head; node != nullptr; node = node->next) {
    if (load_configuration(node->text, 1) != 0) ++problems;
  }
  common::string_list_free(run.configuration_texts);
  return problems;
}

void apply_output_settings() {
  common::RunSettings& s = common::settings();
  common::OutputMode& out = common::current_output();
  if (s.sampling_rate != 0) {
    out.rate = s.sampling_rate;
  } else if (out.rate == 0) {
    out.rate = 22050;
  }
  if (s.buffer_fragments != -1) out.extra[0] = s.buffer_fragments;
}

int usage_failure() {
  common::message(MessageKind::Error, MessageLevel::Normal, "Try %s -h for help",
                    common::run_state().program_name);
  return kExitUsage;
}
}  // namespace

int program_main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken by the
  // first file opened.
  platform::open_standard_descriptors();
  common::set_program_name(argc > 0 ? argv[0] : nullptr);
  if (argc <= 1) {
    print_banner();
    return kExitSuccess;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    print_version_line();
    return kExitSuccess;
  }
  // Before any other thread exists, so that every thread inherits the blocked signals.
  // Until the driver arms the handling a signal keeps its default effect.
  platform::start_signal_thread();

  set_builtin_defaults();
  io::register_url_kind(io::file_url_kind());
  io::register_url_kind(io::directory_url_kind());
  common::string_list_init(common::run_state().configuration_texts);
  synth::trace_init();
  // The synthesizer's inner loops for the whole run: the processor's, or the scalar
  // ones that MELVANOR_SCALAR_KERNELS=1 asks for.
  synth::init_kernels();

  read_system_configuration();
  read_personal_configuration();
  bool options_ok = scan_options(argc, argv);
  int32_t problems = read_late_configuration();
  if (!options_ok || problems > 0) return usage_failure();

  int32_t first = common::option_scanner().option_index;
  if (first >= argc) return usage_failure();
  apply_output_settings();

  // Archive names become the names of their members.
  int32_t count = argc - first;
  io::ArchiveList& archives = io::archive_list();
  for (int32_t i = first; i < argc; ++i) io::add_archive(archives, argv[i]);
  char** names = io::expand_archive_names(archives, argv + first, count);

  // Let start-up warnings be read before the first song.
  if (common::run_state().reported_problems.load() != 0) platform::sleep_ms(kStartupWarningDelayMs);
  int result = run_driver(count, names);
  common::free_string_array(names);
  return result;
}

}  // namespace melvanor::driver
