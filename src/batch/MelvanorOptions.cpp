/*
 * Learns what melvanor's options mean for the batch by running them through melvanor's own scanner
 * and mode selection, without rendering anything. The scan refuses options the batch cannot allow
 * and collects the -O arguments; encoding_after then applies those to find the sample encoding.
 * Scanner, mode records, current output and current interface are all shared state that is changed
 * for a while and then put back, so this must not run while another thread uses them. The first
 * error is the one reported.
 */
#include "batch/MelvanorOptions.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/InterfaceMode.h"
#include "common/OptionScanner.h"
#include "common/OutputMode.h"
#include "driver/Options.h"
#include "output/FileOutputMode.h"
#include "output/OutputModeList.h"

namespace melvanor::batch {

namespace {

// The formats whose samples the batch reads back (WAVE, Sun audio, AIFF, FLAC), and
// those it can scale in place.
constexpr std::string_view kMeasuredModes = "wuaf";
constexpr std::string_view kScaledModes = "wua";

// Keeps the first message that melvanor's own option code gives, instead of printing it.
class MessageCatcher : public common::InterfaceMode {
 public:
  MessageCatcher() : InterfaceMode("message catcher", 'z') {}
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return common::CmdNone; }
  // Text beyond 255 characters is cut off. A later message does not replace the first, which stays
  // the one quoted in the error.
  int32_t vmessage(common::MessageKind, common::MessageLevel, const char* format, va_list args) override {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    if (first.empty()) first = text;
    return 0;
  }
  std::string first;
};

// Applies the -O arguments to melvanor's own mode records to learn the encoding they
// give, then puts every record back as it was.
int32_t encoding_after(const std::vector<const char*>& mode_arguments, std::string& error) {
  struct Saved {
    common::OutputMode* mode;
    int32_t encoding;
  };
  std::vector<Saved> saved;
  // Selecting a mode can change the encoding in its record, so all of them are noted first, not
  // just the ones named.
  for (common::OutputMode* m : output::output_modes()) saved.push_back({m, m->encoding});
  common::OutputMode* before = common::current_output_or_null();
  common::InterfaceMode* interface_before = common::current_interface_or_null();
  MessageCatcher catcher;
  common::set_current_interface(&catcher);
  int32_t encoding = 0;
  // The arguments are applied in order, and the encoding is read from the mode that is current
  // after the last one.
  for (const char* argument : mode_arguments) {
    if (output::select_output_mode(argument) != 0) {
      error = std::string("melvanor option -O") + argument + " is not valid: " + catcher.first;
      // Leaves the loop, not the function, so that the restoring below still happens.
      break;
    }
  }
  // The catcher is a local object: a pointer to it left as the current interface would dangle
  // after the return.
  common::set_current_interface(interface_before);
  // Has to be read before the records are put back. After an error it stays 0, which counts as not
  // 16-bit.
  if (error.empty()) encoding = common::current_output().encoding;
  for (const Saved& s : saved) s.mode->encoding = s.encoding;
  common::set_current_output(before);
  return encoding;
}

}  // namespace

MelvanorOptions analyse_melvanor_options(const std::vector<std::string>& words) {
  MelvanorOptions result;
  result.words = words;
  // The scanner takes writable strings, so it works on copies and `result.words` stays as given.
  // The pointers in `argv` and `mode_arguments` lead into these copies, which must not be resized
  // or changed meanwhile.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  static char program[] = "melvanor";
  argv.push_back(program);
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Leaves out the closing null pointer.
  const auto argc = static_cast<int32_t>(argv.size() - 1);

  common::OptionScanner& scanner = common::option_scanner();
  // The scanner is shared, so its state is kept here and put back after the last use. There is no
  // return in between, so that happens after a refusal too.
  const common::OptionScanner kept = scanner;
  scanner = common::OptionScanner{};
  scanner.option_errors = 0;
  std::vector<const char*> mode_arguments;
  // Scanning goes on after a refusal, but later messages are dropped.
  auto refuse = [&](std::string text) {
    if (result.error.empty()) result.error = std::move(text);
  };
  for (;;) {
    // Noted before the scan moves on, so that a '?' can quote the word in which it arose.
    const int32_t word = scanner.option_index;
    const int32_t letter = common::scan_option(argc, argv.data(), driver::kOptionString);
    if (letter == -1) break;
    const char* argument = scanner.option_argument;
    switch (letter) {
      case '?':
        refuse(std::string("melvanor option '") + (word < argc ? argv[word] : "") +
               "' is unknown or lacks its argument");
        break;
      case 'o': refuse("melvanor option -o is not for the batch: --out chooses the files"); break;
      case 'i': refuse("melvanor option -i is not for the batch: it reads melvanor's own messages"); break;
      case 'h': refuse("melvanor option -h is not for the batch"); break;
      case 'O': {
        // The first character names the mode and the rest are its modifiers. An empty argument has
        // no mode and is refused.
        const char id = argument[0];
        common::OutputMode* mode = id != '\0' ? output::find_output_mode(id) : nullptr;
        if (mode == nullptr) {
          refuse(std::string("melvanor option -O") + argument + ": no such output mode");
        } else if (dynamic_cast<output::FileOutputMode*>(mode) == nullptr) {
          refuse(std::string("melvanor option -O") + argument + ": the batch needs a file output mode");
        } else {
          result.mode_given = true;
          result.mode = id;
          const std::string_view name = mode->file_name;
          const size_t dot = name.rfind('.');
          // Takes what follows the last dot of the mode's file name, so a name ending in ".wav"
          // gives "wav"; without a dot the mode letter serves. With several -O options the last
          // one sets mode and extension.
          result.extension = dot == std::string_view::npos ? std::string(1, id) : std::string(name.substr(dot + 1));
          mode_arguments.push_back(argument);
        }
        break;
      }
      case 'A': {
        int value = 0;
        const char* end = argument + std::strlen(argument);
        auto [p, error] = std::from_chars(argument, end, value);
        // Text that is not wholly a whole number, such as "70x", is passed over here without an
        // error; the word still goes on to melvanor.
        if (error == std::errc() && p == end) result.amplification = value;
        break;
      }
      default: break;
    }
  }
  // A word the scanner did not take as an option or argument would be a song, and songs belong
  // before the "--".
  if (result.error.empty() && scanner.option_index < argc) {
    refuse(std::string("'") + argv[scanner.option_index] +
           "' after -- is not a melvanor option (songs go before --)");
  }
  // A "--" or "-" among them ends melvanor's options just the same.
  if (result.error.empty()) {
    for (const std::string& w : words) {
      if (w == "-" || w.starts_with("--")) refuse("'" + w + "' after -- is not a melvanor option");
    }
  }
  scanner = kept;

  if (result.error.empty()) {
    // Without an -O option the encoding is taken from mode "w".
    if (mode_arguments.empty()) mode_arguments.push_back("w");
    const int32_t encoding = encoding_after(mode_arguments, result.error);
    // Samples can be treated as plain 16-bit numbers only if the 16-bit flag is set and neither
    // u-law nor A-law is. run_batch demands this together with `scalable` before it accepts
    // --peak.
    result.sixteen_bit_linear =
        (encoding & common::ENC_16BIT) != 0 && (encoding & (common::ENC_ULAW | common::ENC_ALAW)) == 0;
    result.measurable = kMeasuredModes.find(result.mode) != std::string_view::npos;
    result.scalable = kScaledModes.find(result.mode) != std::string_view::npos;
  }
  return result;
}

}  // namespace melvanor::batch
