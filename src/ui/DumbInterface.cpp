/*
 * Prints messages, the running time and song texts as a plain stream of lines. Messages pass
 * through vmessage, which filters, formats and masks them; event sends file names and total times
 * there, but writes the running time and lyrics directly. The two routes share line_open_: a time
 * or lyric may leave its line unfinished, and the next message then ends it first. Until open has
 * run, messages go to standard error.
 */
#include "ui/DumbInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "common/OutputMode.h"
#include "common/RunState.h"
#include "common/TextUtil.h"
#include "common/WrdTracer.h"
#include "midi/EventList.h"
#include "midi/MidiEvent.h"
#include "ui/PlayList.h"

namespace melvanor::ui {

namespace {
using common::MessageKind;
using common::MessageLevel;

// printf into a string, whatever its length.
std::string format_text(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string format_text(const char* format, va_list args) {
  char small[512];
  // The first vsnprintf uses up the list it is given, so it works on a copy and args stays usable
  // for the second pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // A length of 511 still fits with its terminator; 512 does not and takes the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Masking works in place and keeps the byte count, which lets vmessage copy the tail back from the
// raw text by position.
std::string masked(std::string text) {
  common::mask_terminal_controls(text.data(), text.size(), common::jis_output_selected());
  return text;
}

// The line breaks that end a format are the message's own: after masking what the
// arguments brought, they are put back.
size_t trailing_line_breaks(const char* format) {
  // Only the format is examined: "%s\n" counts 1, while "%s" counts 0 even if its argument ends in
  // a line break, so that break is not restored.
  size_t n = std::strlen(format), k = 0;
  while (k < n && (format[n - 1 - k] == '\n' || format[n - 1 - k] == '\r')) ++k;
  return k;
}

// The commercial-at character that starts karaoke title and language texts.
constexpr char kKaraokeCommand = '@';
}  // namespace

DumbInterface::DumbInterface(FILE* standard_output, FILE* standard_error)
    : InterfaceMode("dumb interface", kDumbInterfaceId),
      standard_output_(standard_output),
      standard_error_(standard_error),
      out_(standard_output) {}

int32_t DumbInterface::open(int32_t stdin_used, int32_t stdout_used) {
  (void)stdin_used;
  // Messages, times and lyrics all write to out_, so this one switch keeps them out of the audio
  // data.
  if (stdout_used) out_ = standard_error_;
  opened = 1;
  return 0;
}

int32_t DumbInterface::close() {
  std::fflush(out_);
  opened = 0;
  return 0;
}

void DumbInterface::play_list(int32_t count, char** names) { generic_play_list(count, names); }

int32_t DumbInterface::read(int32_t& value) {
  (void)value;
  return common::CmdNone;
}

int32_t DumbInterface::vmessage(MessageKind kind, MessageLevel level, const char* format, va_list args) {
  // A message that does not pass is not counted as a problem either.
  if (!common::message_passes(kind, level, verbosity)) return 0;
  if (kind == MessageKind::Warning || kind == MessageKind::Error || kind == MessageKind::Fatal) {
    common::run_state().reported_problems.fetch_add(1);
  }
  const std::string raw = format_text(format, args);
  std::string text = masked(raw);
  // A failed format gives an empty text, shorter than the breaks counted; the minimum keeps
  // text.size() - own from wrapping around.
  const size_t own = std::min(trailing_line_breaks(format), text.size());
  text.replace(text.size() - own, own, raw, raw.size() - own, own);
  text += '\n';
  if (!opened) {
    // Before open: standard error, without an explicit flush.
    std::fputs(text.c_str(), standard_error_);
  } else {
    // A running time or a lyric is not ended by a line break of its own: end it
    // first, so the message starts a line of its own.
    if (line_open_) std::fputc('\n', out_);
    // Cleared before the message is written, since the message ends with the line break added
    // above.
    set_line_open(false);
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }
  return 0;
}

void DumbInterface::set_line_open(bool open) {
  line_open_ = open;
  // Publishes the descriptor whose line is open, or -1 for none, so both records have to change
  // together here.
  common::run_state().open_line_fd.store(open ? fileno(out_) : -1);
}

int32_t DumbInterface::say(MessageKind kind, MessageLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = vmessage(kind, level, format, args);
  va_end(args);
  return result;
}

void DumbInterface::write_text(const std::string& text, bool flush) {
  // back() below needs at least one character.
  if (text.empty()) return;
  std::fputs(text.c_str(), out_);
  set_line_open(text.back() != '\n');
  if (flush) std::fflush(out_);
}

void DumbInterface::event(const common::InterfaceEvent& e) {
  switch (e.code) {
    case common::EventPlayFile:
      if (verbosity >= 0 || trace) {
        const char* name = reinterpret_cast<const char*>(e.value1);
        say(MessageKind::Info, MessageLevel::Normal, "Playing %s", name != nullptr ? name : "");
      }
      break;
    case common::EventTotalTime:
      if (trace) {
        // value1 is divided by the output rate to get seconds: 5512500 at 44100 gives 125, shown
        // as 2 min 05 s. A rate of 0 gives 0 instead of a division by zero.
        int32_t rate = common::output_rate();
        auto seconds = static_cast<int32_t>(rate > 0 ? e.value1 / rate : 0);
        say(MessageKind::Info, MessageLevel::Normal, "Total playing time: %3d min %02d s", seconds / 60,
            seconds % 60);
      }
      break;
    case common::EventTimeVoices: {
      common::WrdTracer* wrd = common::current_wrd_tracer_or_null();
      auto seconds = static_cast<int32_t>(e.value1);
      // The console WRD tracer owns the screen; the running time would disturb it.
      if (trace && (wrd == nullptr || wrd->id != 'w') && seconds != last_second_) {
        // Remembering the second means that repeated events within it print nothing.
        last_second_ = seconds;
        // The carriage return puts each time over the previous one; without a line break the line
        // stays open.
        std::fprintf(out_, "\r%3d:%02d", seconds / 60, seconds % 60);
        std::fflush(out_);
        set_line_open(true);
      }
      break;
    }
    case common::EventLyric: {
      const char* entry = midi::text_lookup(static_cast<int32_t>(e.value1));
      // The event carries a number to look up, and one without a text is ignored.
      if (entry == nullptr || entry[0] == '\0') break;
      const LyricOutput lyric = format_lyric(entry);
      write_text(lyric.text, lyric.flush);
      break;
    }
    default:
      break;
  }
}

LyricOutput format_lyric(const char* entry) {
  LyricOutput out;
  if (entry == nullptr || entry[0] == '\0') return out;
  auto code = static_cast<uint8_t>(entry[0]);
  // The song's text is masked; the line breaks and carriage returns put around it
  // are the interface's own.
  const std::string shown = masked(entry + 1);
  // The string ends in NUL, so text[0] can be read even when it is empty, and text[1] is read only
  // after text[0] has matched '@'.
  const char* text = shown.c_str();
  switch (code) {
    case midi::ME_KARAOKE_LYRIC:
      // Either mark is dropped and starts a new line: "/Hel" becomes "\nHel". Below, "@LENGL"
      // gives "\nLanguage: ENGL\n" and "@TSong" gives "Title: Song\n".
      if (text[0] == '/' || text[0] == '\\') {
        out.text = std::string("\n") + (text + 1);
        out.flush = true;
      } else if (text[0] == kKaraokeCommand && text[1] == 'L') {
        out.text = std::string("\nLanguage: ") + (text + 2) + "\n";
      } else if (text[0] == kKaraokeCommand && text[1] == 'T') {
        out.text = std::string("Title: ") + (text + 2) + "\n";
      } else if (text[0] == kKaraokeCommand) {
        out.text = shown + "\n";
      } else {
        out.text = shown;
        out.flush = true;
      }
      break;
    case midi::ME_CHORUS_TEXT:
    case midi::ME_INSERT_TEXT:
      // Returns to the start of the line, so this text is written over what stands there.
      out.text = "\r" + shown;
      break;
    default:
      out.text = shown;
      break;
  }
  return out;
}

DumbInterface& dumb_interface() {
  static DumbInterface mode;
  return mode;
}

}  // namespace melvanor::ui
