// The script language: lines of text to show, and lines of '@' and '^' commands; the
// commands' arguments and their timing rules, including the MIMPI player's quirks that
// old scripts were written against.
#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/Message.h"
#include "midi/EventConverter.h"
#include "midi/EventList.h"
#include "midi/SongInfo.h"
#include "wrd/WrdCommands.h"
#include "wrd/WrdReader.h"
#include "wrd/WrdTimeline.h"

namespace melvanor::wrd {

namespace {

using common::MessageKind;
using common::MessageLevel;

constexpr size_t kMaxLineBytes = 255;  // the line feed included
// One less than a full line, because the line feed is not part of the text.
constexpr size_t kMaxTextBytes = 254;
constexpr char kEndOfScript = 26;
// Cannot clash with a script's own value, since decimal skips a minus sign and yields no negative
// number.
constexpr int32_t kNoStartup = -1;
// The scripts of one author rely on a quirk of '|' pieces in character mode.
constexpr int32_t kBarPieceStartup = 427;
constexpr size_t kMaxFields = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_wide_blank(std::string_view s, size_t i) {
  return i + 1 < s.size() && static_cast<uint8_t>(s[i]) == 0x81 && static_cast<uint8_t>(s[i + 1]) == 0x40;
}
// The first byte of a Shift_JIS double-byte character.
bool is_lead_byte(char c) {
  const auto b = static_cast<uint8_t>(c);
  const int low = b & 0x7F;
  // Accepts 0x81 to 0x9F and 0xE0 to 0xFC. The half-width katakana, 0xA1 to 0xDF, lie between the
  // two ranges and are single bytes.
  return (b & 0x80) != 0 && ((low >= 1 && low <= 31) || (low >= 96 && low <= 124));
}
// Bytes of the character at i: 2 for a double-byte character whose second byte exists.
size_t char_length(std::string_view s, size_t i) { return is_lead_byte(s[i]) && i + 1 < s.size() ? 2 : 1; }

int32_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int64_t kNumberLimit = std::numeric_limits<int32_t>::max();

// Digits from i on in the base, saturating.
int32_t digits_value(std::string_view s, size_t i, int32_t base) {
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const int32_t d = base == 10 ? (is_digit(s[i]) ? s[i] - '0' : -1) : hex_digit(s[i]);
    if (d < 0) break;
    // Clamping at each digit keeps the 64-bit product small however long the number is;
    // "99999999999" ends as 2147483647.
    value = std::min(value * base + d, kNumberLimit);
  }
  return static_cast<int32_t>(value);
}

// A decimal number from the first digit on; the fallback when there is none.
int32_t decimal(std::string_view field, int32_t fallback) {
  // Anything before the first digit is skipped, a sign included: "-5" gives 5 and "x12y" gives 12.
  for (size_t i = 0; i < field.size(); ++i) {
    if (is_digit(field[i])) return digits_value(field, i, 10);
  }
  return fallback;
}

// A '^' number: decimal, or hexadecimal after '$'; none is the no-value 32767.
int32_t caret_number(std::string_view field) {
  for (size_t i = 0; i < field.size(); ++i) {
    if (is_digit(field[i])) return digits_value(field, i, 10);
    if (field[i] == '$') {
      // "$1F" gives 31; a '$' without a hexadecimal digit directly behind it gives the no-value.
      return i + 1 < field.size() && hex_digit(field[i + 1]) >= 0 ? digits_value(field, i + 1, 16) : kWrdNoValue;
    }
  }
  return kWrdNoValue;
}

// A hexadecimal number after optional blanks, an optional '-' negating it; empty is 0.
int32_t hexadecimal(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && is_blank(field[i])) ++i;
  const bool negative = i < field.size() && field[i] == '-';
  if (negative) ++i;
  // Text without a leading hexadecimal digit counts as 0, and "-1F" gives -31.
  const int32_t value = digits_value(field, i, 16);
  return negative ? -value : value;
}

// Arguments split at ',' and ';' into at most `max` fields (the last keeps the rest);
// an empty text has no fields, and fields beyond the count read as empty.
class Fields {
 public:
  // The fields are views into `text`, which must outlive this object, and max must not exceed
  // kMaxFields. With max 3, "a,b;c,d" splits into "a", "b" and "c,d"; "5," has two fields, the
  // second one empty.
  Fields(std::string_view text, size_t max) {
    if (text.empty() || max == 0) return;
    size_t start = 0;
    for (size_t i = 0; i < text.size() && count_ + 1 < max; ++i) {
      if (text[i] == ',' || text[i] == ';') {
        fields_[count_++] = text.substr(start, i - start);
        start = i + 1;
      }
    }
    fields_[count_++] = text.substr(start);
  }
  size_t count() const { return count_; }
  std::string_view operator[](size_t i) const { return i < count_ ? fields_[i] : std::string_view(); }

 private:
  std::array<std::string_view, kMaxFields> fields_{};
  size_t count_ = 0;
};

// The code of a command name (upper case), -1 when its first letter has none.
int32_t command_code(std::string_view name) {
  // Only the letters that tell the known names apart are looked at, so a misspelt name still gets
  // a code: "COLOUR" counts as COLOR. Positions past the end read as '\0', which is how PAL is
  // told from PALCHG and PALREV. A new command needs a letter here that separates it from its
  // neighbours.
  auto at = [&](size_t i) { return i < name.size() ? name[i] : '\0'; };
  switch (at(0)) {
    case 'C': return kWrdColor;
    case 'E': return at(1) == 'N' ? kWrdEnd : at(1) == 'S' ? kWrdEsc : kWrdExec;
    case 'F':
      if (at(1) == 'A') return kWrdFade;
      return at(4) == 'M' ? kWrdFontm : at(4) == 'P' ? kWrdFontp : kWrdFontr;
    case 'G':
      if (at(1) == 'O') return kWrdGon;
      if (at(1) == 'S') return at(3) == 'R' ? kWrdGscreen : kWrdGsc;
      switch (at(3)) {
        case 'R': return kWrdGcircle;
        case 'S': return kWrdGcls;
        case 'I': return kWrdGinit;
        case 'N': return kWrdGline;
        case 'D': return kWrdGmode;
        default: return kWrdGmove;
      }
    case 'I': return kWrdInkey;
    case 'L': return at(2) == 'C' ? kWrdLocate : at(2) == 'N' ? kWrdLine : kWrdLoop;
    case 'M': return at(1) == 'A' ? kWrdMag : kWrdBytes;
    case 'O': return kWrdOffset;
    case 'P':
      if (at(3) == '\0') return kWrdPal;
      if (at(1) == 'L') return kWrdPload;
      if (at(2) == 'T') return kWrdPath;
      return at(3) == 'C' ? kWrdPalchg : kWrdPalrev;
    case 'R':
      if (at(2) == 'G') return kWrdRegsave;
      if (at(2) == 'S') return kWrdRest;
      return at(3) == 'A' ? kWrdRemark : kWrdRem;
    case 'S':
      switch (at(3)) {
        case 'E': return kWrdScreen;
        case 'O': return kWrdScroll;
        case 'R': return kWrdStartup;
        default: return kWrdStop;
      }
    case 'T':
      switch (at(1)) {
        case 'C': return kWrdTcls;
        case 'E': return kWrdTextdot;
        case 'M': return kWrdTmode;
        case 'O': return kWrdTon;
        default: return kWrdTscrl;
      }
    case 'V': return at(2) == 'O' ? kWrdVcopy : at(2) == 'G' ? kWrdVsge : kWrdVsres;
    case 'W': return at(1) == 'A' ? kWrdWait : kWrdWmode;
    case 'X': return kWrdXcopy;
    default: return -1;
  }
}

// The MIMPI quirk states: after a wait, after a rest, after a WMODE.
enum MimpiState { kMimpiNone = 0, kMimpiAfterWait = 2, kMimpiAfterWmode = 3, kMimpiAfterRest = 4 };

class ScriptReader {
 public:
  ScriptReader(io::URL& script, int32_t level, const MeasureGrid& grid, int32_t divisions, int64_t song_end,
               size_t capacity)
      : script_(script),
        level_(level),
        divisions_(divisions),
        song_end_(song_end),
        capacity_(capacity),
        timeline_(grid, level > 0) {
    // Until a WMODE command changes it, each line takes one whole measure.
    line_step_ = timeline_.measure_length();
  }

  void run() {
    while (!stopped() && next_line()) process_line();
    timeline_.drain();
  }
  const std::vector<midi::MidiEvent>& events() const { return timeline_.events(); }

 private:
  // The script ends at the sentinel time and when the event list could take no more.
  bool stopped() const { return timeline_.ended() || timeline_.events().size() > capacity_; }

  int32_t next_byte() {
    if (buffer_at_ == buffer_size_) {
      const int64_t got = io::read_url(script_, buffer_, sizeof buffer_);
      // A read error counts as the end of the script, just like a real end.
      if (got <= 0) return -1;
      buffer_at_ = 0;
      buffer_size_ = static_cast<size_t>(got);
    }
    // Read as unsigned, so that the byte 0xFF does not look like the -1 that marks the end.
    return static_cast<uint8_t>(buffer_[buffer_at_++]);
  }

  // The next line, always ending in a line feed (CR LF read as LF). Byte 26 ends the
  // script; a line beyond 255 bytes goes on as the next line.
  bool next_line() {
    if (finished_) return false;
    line_.clear();
    while (line_.size() < kMaxLineBytes) {
      const int32_t c = next_byte();
      if (c == -1 || c == kEndOfScript) {
        // What was collected before the end is still processed as a last line; the next call then
        // returns false.
        finished_ = true;
        break;
      }
      line_ += static_cast<char>(c);
      if (c == '\n') break;
    }
    if (line_.empty()) return false;
    // Every line handed on ends in a line feed. command and take_arguments read line_[pos_]
    // without a bound check and line_feed_at subtracts 1, so all of them depend on it.
    if (line_.back() != '\n') {
      line_ += '\n';
    } else if (line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
      line_.erase(line_.size() - 2, 1);
    }
    ++line_number_;
    return true;
  }

  void emulation_warning() {
    common::message(MessageKind::Warning, MessageLevel::Detail, "WRD: Try to emulate bug of MIMPI at line %d",
                    line_number_);
  }

  void process_line() {
    pos_ = 0;
    // The first byte alone decides: a line that begins with a blank is text, even if an '@'
    // follows.
    if (line_[0] != '@' && line_[0] != '^') {
      require_startup(false);
      text_line();
      return;
    }
    while (pos_ < line_.size() && !stopped()) {
      skip_blanks();
      if (pos_ >= line_.size()) break;
      const char c = line_[pos_];
      // Reaching the line feed is what costs time: "@COLOR(1)" alone on a line advances by a line
      // step, while "@COLOR(1);" does not.
      if (c == '\n') {
        require_startup(false);
        line_end();
        ++pos_;
      } else if (c == ';') {
        // Directly before the line feed it joins the next line: the line takes no time.
        pos_ += pos_ + 1 < line_.size() && line_[pos_ + 1] == '\n' ? 2 : 1;
      } else if (c == ':' && level_ > 0) {
        emulation_warning();
        ++pos_;
      } else if (c == '@' || c == '^') {
        command();
      } else {
        require_startup(false);
        remark_to_line_end(pos_);
      }
    }
  }

  void skip_blanks() {
    while (pos_ < line_.size()) {
      if (is_blank(line_[pos_])) {
        ++pos_;
      } else if (is_wide_blank(line_, pos_)) {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  size_t line_feed_at() const { return line_.size() - 1; }

  // The rest of the line from `from` becomes a remark (code 29).
  void remark_to_line_end(size_t from) {
    const size_t end = line_feed_at();
    emit_text(kWrdRem, std::string_view(line_).substr(from, end - from));
    // The position stays on the line feed, so process_line still lets the line take its time.
    pos_ = end;
  }

  // Before the first token a script without a startup command gets one at time 0.
  void require_startup(bool is_startup_command) {
    if (startup_ != kNoStartup || is_startup_command) return;
    common::message(MessageKind::Warning, MessageLevel::Verbose, "WRD: No @STARTUP");
    // Filed at time 0 wherever the cursor stands. Setting startup_ afterwards makes this happen
    // once per script.
    timeline_.emit_at(0, kWrdStartup, 0);
    startup_ = 0;
  }

  void command() {
    const char sigil = line_[pos_++];
    // The sigil alone is ignored.
    const char next = line_[pos_];
    // The position is now just behind the sigil, so process_line goes on with whatever follows it.
    if (next == '\n' || is_blank(next) || next == ';' || is_wide_blank(line_, pos_)) return;
    const size_t name_start = pos_;
    std::string name;
    while (pos_ < line_.size() && is_letter(line_[pos_])) name += upper(line_[pos_++]);
    int32_t code = command_code(name);
    // Has to come before the command emits anything. Only '@' with the startup code counts as the
    // script's own startup; "^STARTUP" gets the default one first.
    require_startup(sigil == '@' && code == kWrdStartup);
    if (code < 0) {
      // The remark begins at the name, without the sigil. end_of_command is not reached, so a
      // pending MIMPI state waits for the next known command.
      remark_to_line_end(name_start);
      return;
    }
    if (sigil == '^') {
      // PAL and SCROLL exist with both sigils but as different commands, and command_code sees
      // only the name.
      if (code == kWrdPal) code = kWrdCaretPal;
      if (code == kWrdScroll) code = kWrdCaretScroll;
    }
    const std::string arguments = take_arguments(code);
    if (sigil == '^') {
      caret_command(code, arguments);
    } else {
      at_command(code, arguments);
    }
    // Runs after the command because it may insert into line_ and it arms the state that the next
    // command will meet. The arguments are a copy, so the insertion does not disturb them.
    end_of_command(code);
  }

  // "(text)" up to ')' or the line's end; else the rest of the line, without a ';' that
  // joins the next line (the startup command takes only its first word).
  std::string take_arguments(int32_t code) {
    const size_t end_of_line = line_feed_at();
    size_t start = pos_;
    size_t end;
    if (line_[pos_] == '(') {
      start = pos_ + 1;
      end = start;
      while (end < end_of_line && line_[end] != ')') ++end;
      pos_ = end < end_of_line ? end + 1 : end;
    } else {
      while (start < end_of_line && is_blank(line_[start])) ++start;
      end = start;
      // In "@STARTUP 427 @COLOR(3)" the argument is "427", and the second command is still read
      // from the same line.
      if (code == kWrdStartup) {
        while (end < end_of_line && !is_blank(line_[end]) && line_[end] != '@') ++end;
      } else {
        end = end_of_line;
        // The ';' stays in the line for process_line, which then skips it together with the line
        // feed.
        if (end > start && line_[end - 1] == ';') --end;
      }
      pos_ = end;
    }
    return line_.substr(start, std::min(end - start, kMaxTextBytes));
  }

  // Appends ';' to the rest of the line, so that its end takes no time.
  void join_line_end() {
    // process_line later finds this ';' directly before the line feed and skips both, so line_end
    // is not called.
    line_.insert(line_feed_at(), 1, ';');
    emulation_warning();
  }

  void end_of_command(int32_t code) {
    if (level_ < 1) return;
    // First settles what the previous command left behind, then arms the state for the next one.
    // The state carries over line ends, and text lines do not clear it.
    switch (mimpi_state_) {
      case kMimpiAfterWait:
        // At level 1 only a WMODE directly after a wait joins its line; from level 2 on any
        // command does.
        if (level_ > 1 || code == kWrdWmode) join_line_end();
        break;
      case kMimpiAfterWmode:
      case kMimpiAfterRest: join_line_end(); break;
      default: break;
    }
    mimpi_state_ = kMimpiNone;
    // The wait's own line end takes no time either, so what follows on the next line starts
    // exactly at the awaited position.
    if (code == kWrdWait) {
      join_line_end();
      mimpi_state_ = kMimpiAfterWait;
    } else if (code == kWrdRest && level_ >= 2) {
      join_line_end();
      mimpi_state_ = kMimpiAfterRest;
    } else if (code == kWrdWmode && level_ >= 8) {
      mimpi_state_ = kMimpiAfterWmode;
    }
  }

  // The line's end: the cursor advances by the line step, or (the MIMPI quirk after a
  // WMODE change) once more by the step that was in force before.
  void line_end() {
    const int64_t length = timeline_.measure_length();
    int64_t step = line_step_;
    // The older step is used only if neither it nor the new one is a whole measure. With 48
    // divisions, WMODE(5) sets 12 ticks and a following WMODE(11) sets 24; the first line end
    // after that still moves by 12, later ones by 24.
    if (saved_step_ != 0 && saved_step_ != length && line_step_ != length) {
      if (saved_step_ != line_step_) emulation_warning();
      step = saved_step_;
    }
    saved_step_ = 0;
    timeline_.move(step);
  }

  // Registers the text (raw bytes) and emits its index; false when the table is full.
  bool text_index(std::string_view text, int32_t& index) {
    // The view points into the line and has no terminating zero, which c_str needs, hence the
    // copy.
    const std::string copy(text);
    midi::MidiEvent entry{};
    if (midi::register_text(midi::ME_WRD, copy.c_str(), false, entry) == nullptr) return false;
    index = midi::event_value16(entry);
    return true;
  }
  void emit_text(int32_t code, std::string_view text) {
    int32_t index = 0;
    if (text_index(text, index)) timeline_.emit(code, index);
  }
  // Every value but the last as an argument continuation, then the command.
  void emit_values(int32_t code, std::span<const int32_t> values) {
    // The order matters: apply_wrd gathers the kWrdArgument values and delivers them when the
    // command's own code arrives.
    for (size_t i = 0; i + 1 < values.size(); ++i) timeline_.emit(kWrdArgument, values[i]);
    timeline_.emit(code, values.empty() ? 0 : values.back());
  }
  void emit_numbers(int32_t code, const Fields& f, std::span<const int32_t> defaults) {
    std::array<int32_t, kMaxFields> values{};
    // The defaults fix how many values are sent, however many fields the script gave.
    for (size_t i = 0; i < defaults.size(); ++i) values[i] = decimal(f[i], defaults[i]);
    emit_values(code, std::span<const int32_t>(values.data(), defaults.size()));
  }
  void emit_numbers(int32_t code, const Fields& f, size_t count) {
    // Nine zeros, as many as GMOVE needs; a larger count would read past the array.
    static constexpr std::array<int32_t, 9> kZeros{};
    emit_numbers(code, f, std::span<const int32_t>(kZeros.data(), count));
  }

  int64_t position_in_measure(int32_t t, int64_t measure) const {
    // t counts 48ths of a quarter note: with 480 divisions, 24 gives 240 ticks. The result is held
    // at the measure's length, so a large t reaches the next bar line and no further.
    return std::min<int64_t>(int64_t{t} * divisions_ / 48, timeline_.grid().measure_length(measure));
  }

  void at_command(int32_t code, const std::string& arguments) {
    switch (code) {
      case kWrdColor:
      case kWrdGcls:
      case kWrdGmode:
      case kWrdGon:
      case kWrdPalrev:
      case kWrdTon: timeline_.emit(code, decimal(Fields(arguments, 1)[0], 0)); break;
      case kWrdEsc:
      case kWrdExec:
      case kWrdPalchg:
      case kWrdPath:
      case kWrdPload:
      case kWrdRem:
      case kWrdRemark: emit_text(code, arguments); break;
      case kWrdFade: fade(Fields(arguments, 3)); break;
      case kWrdGcircle: {
        const Fields f(arguments, 6);
        // The sixth value may be missing and reads as 0; with fewer than five the command is
        // dropped.
        if (f.count() >= 5) emit_numbers(code, f, 6);
        break;
      }
      case kWrdGline:
      case kWrdScroll: emit_numbers(code, Fields(arguments, 7), 7); break;
      case kWrdGmove: emit_numbers(code, Fields(arguments, 9), 9); break;
      case kWrdGinit: timeline_.emit(code, 0); break;
      case kWrdGscreen: gscreen(arguments); break;
      case kWrdInkey: inkey(Fields(arguments, 1)); break;
      case kWrdLocate: {
        const Fields f(arguments, 2);
        if (f.count() != 2) break;
        // A ';' anywhere in the arguments means the two numbers come in the opposite order:
        // "12;40" is sent as 40, 12, just like "40,12".
        const bool swapped = arguments.find(';') != std::string::npos;
        const int32_t values[] = {decimal(f[swapped ? 1 : 0], 0), decimal(f[swapped ? 0 : 1], 0)};
        emit_values(code, values);
        break;
      }
      case kWrdMag: mag(Fields(arguments, 5)); break;
      case kWrdBytes: {
        const Fields f(arguments, kMaxFields);
        // All bytes go as continuations and the command adds a 0 of its own, so "1F,20" reaches
        // the tracer as 31, 32, 0.
        for (size_t i = 0; i < f.count(); ++i) timeline_.emit(kWrdArgument, hexadecimal(f[i]));
        timeline_.emit(code, 0);
        break;
      }
      // Emits nothing; the offset is added to the measure numbers of later wait commands.
      case kWrdOffset: measure_offset_ = decimal(Fields(arguments, 1)[0], 0); break;
      case kWrdPal: pal(Fields(arguments, 17)); break;
      case kWrdRest: rest(Fields(arguments, 2)); break;
      case kWrdStartup:
        // Kept because the number also switches quirks: wmode saves the old step only for 0, and
        // character_line checks for kBarPieceStartup.
        startup_ = decimal(Fields(arguments, 1)[0], 0);
        timeline_.emit(code, startup_);
        break;
      case kWrdStop: timeline_.emit_event(midi::ME_EOT); break;
      case kWrdTcls: {
        static constexpr int32_t kDefaults[] = {1, 1, 80, 25, 0, 32};
        const Fields f(arguments, 6);
        std::array<int32_t, 6> values{};
        for (size_t i = 0; i < values.size(); ++i) values[i] = decimal(f[i], kDefaults[i]);
        // An explicit 0 is replaced as well, not just a missing field.
        if (values[5] == 0) values[5] = 32;
        emit_values(code, values);
        break;
      }
      case kWrdWait: wait(Fields(arguments, 2)); break;
      case kWrdWmode: wmode(Fields(arguments, 2)); break;
      case kWrdEnd: {
        if (timeline_.cursor() >= song_end_) break;
        const MeasureGrid& grid = timeline_.grid();
        int64_t measure = grid.measure_at(song_end_);
        // A song that ends inside a measure is waited for up to the next bar line; one that ends
        // on a bar line, only to there.
        if (grid.measure_start(measure) < song_end_) ++measure;
        timeline_.move_to(grid.measure_start(measure));
        break;
      }
      default: break;  // the nothing commands, and '^' names written with '@'
    }
  }

  void fade(const Fields& f) {
    const int32_t values[] = {decimal(f[0], 0), decimal(f[1], 0), decimal(f[2], 1)};
    emit_values(kWrdFade, values);
    if (values[2] <= 0) return;
    // The length of the whole fade: 48 divisions and a third value of 11 give 24 ticks, so the
    // twelve steps come 2 ticks apart. A third value of 0 has already returned and sends no steps.
    const int64_t step = int64_t{divisions_} * (int64_t{values[2]} + 1) / 24;
    for (int32_t i = 1; i < kWrdFadeSteps; ++i) {
      const int64_t delay = i * step / kWrdFadeSteps;
      // Each step is a pair at the same delay, continuation first, so that the tracer receives i
      // and 12 together.
      timeline_.queue(delay, kWrdArgument, i);
      timeline_.queue(delay, kWrdFadeStep, kWrdFadeSteps);
    }
    timeline_.queue(step, kWrdArgument, kWrdFadeSteps);
    timeline_.queue(step, kWrdFadeStep, kWrdFadeSteps);
  }

  void gscreen(std::string arguments) {
    // "1.0" is read as "1,0"; at level 0 it stays a single field and the command is dropped.
    if (level_ > 0 && arguments.find('.') != std::string::npos) {
      std::replace(arguments.begin(), arguments.end(), '.', ',');
      emulation_warning();
    }
    const Fields f(arguments, 2);
    if (f.count() == 2) emit_numbers(kWrdGscreen, f, 2);
  }

  void inkey(const Fields& f) {
    const int64_t m = decimal(f[0], 0);
    const int64_t current = timeline_.measure();
    // A measure that has already passed gives neither the begin nor the end command.
    if (m < current) return;
    timeline_.emit(kWrdInkey, kWrdNoValue);
    // Counted in measures of the current length: three measures ahead at 1920 ticks each is a
    // delay of 5760.
    timeline_.queue((m - current) * timeline_.measure_length(), kWrdInkeyEnd, kWrdNoValue);
  }

  void mag(const Fields& f) {
    int32_t name = 0;
    // Without a file name, or with no room left for it in the text table, nothing is emitted.
    if (f[0].empty() || !text_index(f[0], name)) return;
    const int32_t values[] = {name, decimal(f[1], kWrdNoValue), decimal(f[2], kWrdNoValue), decimal(f[3], 1),
                              decimal(f[4], 0)};
    emit_values(kWrdMag, values);
  }

  void pal(const Fields& f) {
    // Either 16 colours, for which the leading number stays 0, or that number followed by 16
    // colours; any other count is ignored.
    if (f.count() != 16 && f.count() != 17) return;
    std::array<int32_t, 17> values{};
    size_t first_colour = 0;
    if (f.count() == 17) {
      values[0] = decimal(f[0], 0);
      first_colour = 1;
    }
    for (size_t i = 0; i < 16; ++i) values[i + 1] = hexadecimal(f[first_colour + i]);
    emit_values(kWrdPal, values);
  }

  void rest(const Fields& f) {
    int64_t n = decimal(f[0], 0);
    const int32_t t = decimal(f[1], 0);
    if (level_ >= 9 && n == 5 && wmode_step_ == 1) {
      emulation_warning();
      n = 4;
    }
    // Counts from the start of the current measure, not from the cursor: anywhere in measure 3, a
    // rest of 2 leads to the start of measure 5, plus t.
    const int64_t target = timeline_.measure() + n;
    timeline_.move_to(timeline_.grid().measure_start(target) + position_in_measure(t, target));
  }

  void wait(const Fields& f) {
    const int32_t m = decimal(f[0], 0);
    const int32_t t = decimal(f[1], 0);
    // Scripts number measures from 1, the grid from 0: WAIT(5) leads to measure 4, and with an
    // offset of 2 to measure 6. WAIT(0) and WAIT(1) both give 0.
    const int64_t target = std::max<int64_t>(int64_t{m} + measure_offset_ - 1, 0);
    if (target < timeline_.measure() && level_ > 1) {
      emulation_warning();
      return;
    }
    timeline_.move_to(timeline_.grid().measure_start(target) + position_in_measure(t, target));
  }

  void wmode(const Fields& f) {
    // A missing field keeps the value of the previous WMODE.
    const int32_t s = decimal(f[0], wmode_step_);
    const int32_t c = decimal(f[1], wmode_characters_);
    // Must happen before line_step_ changes; line_end uses the saved step once and clears it.
    if (level_ > 0 && startup_ <= 0) saved_step_ = line_step_;
    const int64_t length = timeline_.measure_length();
    // A single 0 goes back to one measure per line without a warning; 0 with a second field counts
    // as out of range.
    if (f.count() == 1 && s == 0) {
      line_step_ = length;
    } else if (s < 1 || s > 255) {
      common::message(MessageKind::Warning, MessageLevel::Normal, "WRD: Out of value range: @WMODE(%d,%d) at line %d",
                      s, c, line_number_);
      line_step_ = length;
    } else {
      // With 480 divisions, WMODE(23) makes a step of 480 ticks, a quarter note.
      line_step_ = int64_t{divisions_} * (s + 1) / 24;
    }
    wmode_step_ = s;
    wmode_characters_ = c;
  }

  void caret_command(int32_t code, const std::string& arguments) {
    // Splits into at most `fields` fields, drops the command if there are fewer than `minimum`,
    // and otherwise sends exactly `values_sent` values. Missing ones go as 32767: "^VSGE(3)" sends
    // 3 and three no-values.
    auto numbers = [&](size_t fields, size_t minimum, size_t values_sent) {
      const Fields f(arguments, fields);
      if (f.count() < minimum) return;
      std::array<int32_t, kMaxFields> values{};
      for (size_t i = 0; i < values_sent; ++i) values[i] = caret_number(f[i]);
      emit_values(code, std::span<const int32_t>(values.data(), values_sent));
    };
    switch (code) {
      case kWrdFontm:
      case kWrdGsc:
      case kWrdLine:
      case kWrdTextdot:
      case kWrdTmode:
      case kWrdTscrl: numbers(1, 0, 1); break;
      case kWrdFontp: numbers(4, 4, 4); break;
      case kWrdFontr: numbers(17, 17, 17); break;
      case kWrdRegsave: numbers(17, 2, 17); break;
      case kWrdCaretPal:
      case kWrdCaretScroll: numbers(2, 2, 2); break;
      case kWrdVcopy: numbers(9, 9, 9); break;
      case kWrdVsge: numbers(4, 1, 4); break;
      case kWrdVsres: timeline_.emit(code, kWrdNoValue); break;
      case kWrdXcopy: numbers(14, 9, 14); break;
      // Reached by '@' names written with '^', such as "^COLOR".
      default:
        common::message(MessageKind::Warning, MessageLevel::Normal, "WRD: Unknown WRD command at line %d (Ignored)",
                        line_number_);
        break;
    }
  }

  void text_line() {
    std::string_view text = std::string_view(line_).substr(0, std::min(line_feed_at(), kMaxTextBytes));
    if (wmode_characters_ != 0) {
      character_line(text);
      return;
    }
    // A closing ';' keeps the line open: no line end is sent and no time passes, so the next text
    // follows at the same moment.
    if (!text.empty() && text.back() == ';') {
      emit_text(kWrdText, text.substr(0, text.size() - 1));
      return;
    }
    emit_text(kWrdText, text);
    timeline_.emit(kWrdLineEnd, kWrdNoValue);
    line_end();
  }

  // The '|' piece starting at i (just after the opening '|'): up to the closing '|' or
  // the end, a '\' taking the next character as it is. i ends behind the piece.
  static std::string bar_piece(std::string_view text, size_t& i) {
    std::string piece;
    while (i < text.size() && text[i] != '|') {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      // Whole characters are taken, because the second byte of a double-byte character can equal
      // '|' or '\'. From "a\|b|c" the piece is "a|b", and i ends at "c".
      const size_t n = char_length(text, i);
      piece.append(text.substr(i, n));
      i += n;
    }
    if (i < text.size()) ++i;
    return piece;
  }

  // Character mode: each character (or '\' escape, or '|' piece) is shown on its own and
  // takes one line step; '_' only takes the step.
  void character_line(std::string_view text) {
    const bool joined = !text.empty() && text.back() == ';';
    if (joined) text.remove_suffix(1);
    if (level_ > 1 && startup_ == kBarPieceStartup && !text.empty() && text[0] == '|') {
      size_t i = 1;
      const std::string piece = bar_piece(text, i);
      // Only a piece that fills the whole line gets this treatment, which costs one line end
      // instead of a step plus a line end. Otherwise the loop below reads the line again from its
      // start.
      if (i == text.size()) {
        emit_text(kWrdText, piece);
        emulation_warning();
        timeline_.emit(kWrdLineEnd, kWrdNoValue);
        line_end();
        return;
      }
    }
    size_t i = 0;
    while (i < text.size() && !stopped()) {
      const char c = text[i];
      // Declared outside the branches because `piece` may be a view into it until the text is
      // emitted.
      std::string bar;
      std::string_view piece;
      if (c == '_') {
        ++i;
        timeline_.move(line_step_);
        continue;
      }
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
        const size_t n = char_length(text, i);
        piece = text.substr(i, n);
        i += n;
      } else if (c == '|') {
        ++i;
        bar = bar_piece(text, i);
        piece = bar;
      } else {
        const size_t n = char_length(text, i);
        piece = text.substr(i, n);
        i += n;
      }
      emit_text(kWrdText, piece);
      // The character appears at the start of its step. A line of three characters without ';'
      // takes three steps and then the line end's.
      timeline_.move(line_step_);
    }
    if (!joined) {
      timeline_.emit(kWrdLineEnd, kWrdNoValue);
      line_end();
    }
  }

  io::URL& script_;
  const int32_t level_;
  const int32_t divisions_;
  const int64_t song_end_;
  const size_t capacity_;
  WrdTimeline timeline_;

  char buffer_[4096];
  size_t buffer_at_ = 0;
  size_t buffer_size_ = 0;
  bool finished_ = false;
  std::string line_;
  size_t pos_ = 0;
  int32_t line_number_ = 0;

  int64_t line_step_ = 0;
  // 0 means that no older step is waiting for the next line end.
  int64_t saved_step_ = 0;
  // The number as the script gave it, not ticks; line_step_ holds the resulting time.
  int32_t wmode_step_ = 0;
  int32_t wmode_characters_ = 0;
  int32_t measure_offset_ = 0;
  int32_t startup_ = kNoStartup;
  MimpiState mimpi_state_ = kMimpiNone;
};

}  // namespace

void read_wrd_script(io::URL& script, int32_t mimpi_level) {
  const midi::SongInfo* info = midi::current_song_info();
  // At least 1, also without song information, because times are multiplied by it and 0 would
  // collapse them all.
  const int32_t divisions = std::max(info != nullptr ? info->divisions : 1, 1);
  std::array<midi::MidiEvent, kMaxTimeSignatures> signatures{};
  const int32_t count = midi::collect_time_signatures(signatures.data(), kMaxTimeSignatures);
  const MeasureGrid grid(std::span<const midi::MidiEvent>(signatures.data(), static_cast<size_t>(count)), divisions);
  const int64_t song_end = midi::last_event_time();
  // The room left in the song's event list, held at 0 when it is already full; the reader stops
  // once it has collected more than this.
  const size_t capacity = static_cast<size_t>(std::max(midi::kMaxEventNodes - midi::event_node_count(), 0));

  ScriptReader reader(script, mimpi_level, grid, divisions, song_end, capacity);
  reader.run();
  // Filed in time order, so the list is walked once; equal times keep their order.
  std::vector<midi::MidiEvent> events = reader.events();
  // Stability is essential: a command's continuation values share its time and must stay directly
  // in front of it.
  std::stable_sort(events.begin(), events.end(),
                   [](const midi::MidiEvent& x, const midi::MidiEvent& y) { return x.time < y.time; });
  for (const midi::MidiEvent& e : events) {
    // Checked before each event, so a full list cuts the script off at its latest events.
    if (midi::event_limit_reached()) break;
    midi::add_event(e);
  }
}

}  // namespace melvanor::wrd
