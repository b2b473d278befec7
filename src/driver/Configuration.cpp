/*
 * Reads configuration lines from a file or a given text and applies them to tone banks,
 * soundfonts, instrument maps, the search path and the settings. load_configuration opens the
 * source and hands each line to process_line, which cuts comments, splits words and picks a
 * keyword handler or a patch assignment. A Reading carries the current bank and the error count
 * from line to line, so a "bank" or "drumset" line must come before the assignments that rely on
 * it. Two file-wide counters span nested readings, because "source" and "opt" can lead back into
 * load_configuration.
 */
#include "driver/Configuration.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Memory.h"
#include "common/Message.h"
#include "common/Settings.h"
#include "driver/NumberText.h"
#include "driver/Options.h"
#include "instruments/SoundFontBank.h"
#include "instruments/ToneBank.h"
#include "io/OpenFile.h"
#include "io/Url.h"

namespace melvanor::driver {

using instruments::ProgramSlot;
using instruments::ToneBank;
using common::MessageKind;
using common::MessageLevel;

namespace {

constexpr int32_t kLineBufferSize = 1024;  // so at most 1023 characters a piece
constexpr int32_t kMaxWords = 130;
constexpr int32_t kDefaultPatchNameLimit = 255;
constexpr const char* kTextName = "(configuration)";
constexpr const char* kExtensionPrefix = "#extension";
// Byte 0xA0 is the no-break space of Latin-1.
constexpr const char* kWordSeparators = " \t\r\n\xA0";

int32_t g_source_depth = 0;    // nesting depth of "source" (and of -c inside a reading)
int32_t g_active_readings = 0;  // readings in progress

// What a line asks of its reading beyond the errors it counted.
enum class LineOutcome { Continue, SourceLoop };

// State of one load_configuration call. A sourced file gets its own, so it starts without a bank
// and leaves the bank of the enclosing file as it was.
struct Reading {
  const char* name;
  int32_t line = 0;
  int32_t errors = 0;
  ToneBank* bank = nullptr;  // the current bank; none until a "bank" or "drumset" line
  bool bank_is_drum = false;
};

// Reports "<name>: line <n>: <text>" and counts one error.
__attribute__((format(printf, 2, 3))) LineOutcome fail(Reading& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
  // reused after the first walk.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The extra byte is the terminating zero that a std::string keeps after its last character.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  common::message(MessageKind::Error, MessageLevel::Normal, "%s: line %d: %s", r.name, r.line, text.c_str());
  ++r.errors;
  // An error does not end the reading by itself; load_configuration checks the count after each
  // line. Returning Continue lets handlers write "return fail(...)".
  return LineOutcome::Continue;
}

int32_t progbase() { return instruments::progbase(); }
// progbase + 127 for the range messages, without overflowing.
int32_t progbase_top() { return saturate_int32(static_cast<int64_t>(progbase()) + 127); }
// A number minus progbase, in 64 bits so that neither can overflow.
int64_t minus_progbase(const char* word) { return static_cast<int64_t>(decimal_int32(word)) - progbase(); }

// Checks the 64-bit value before callers narrow it to a slot index, so a huge number cannot wrap
// into 0..127.
bool in_note_range(int64_t v) { return v >= 0 && v <= 127; }

// A word cannot contain blanks, so commas stand for them: "grand,piano" becomes "grand piano". The
// caller owns the copy.
char* copy_with_blanks_for_commas(const char* text) {
  char* copy = common::guarded_strdup(text);
  for (char* p = copy; *p != '\0'; ++p) {
    if (*p == ',') *p = ' ';
  }
  return copy;
}

// Takes ownership of value, which may be null to clear the field. The old text is freed first, so
// value must not point into it.
void replace_text(char*& field, char* value) {
  common::guarded_free(field);
  field = value;
}

// Reports and counts the error itself, so callers just return without calling fail again.
bool requires_bank(Reading& r) {
  if (r.bank != nullptr) return true;
  fail(r, "Must specify tone bank or drum set before assignment");
  return false;
}

// Cuts the line at a '#' that starts a comment: the first '#' counts when it is the
// first character or has white space before or after it. A '#' inside a word (an
// archive member such as a.lzh#b.pat) is kept, and no later '#' is considered.
void cut_comment(char* text) {
  char* hash = std::strchr(text, '#');
  if (hash == nullptr) return;
  // The first test has to stay first: it keeps hash[-1] from reading before the start of the text.
  if (hash == text || std::isspace(static_cast<unsigned char>(hash[-1])) ||
      std::isspace(static_cast<unsigned char>(hash[1]))) {
    *hash = '\0';
  }
}

// Cuts the line in place, so the words live only as long as the line buffer. Words beyond
// kMaxWords are dropped without an error.
int32_t split_words(char* text, char** words) {
  int32_t count = 0;
  char* p = text;
  while (count < kMaxWords) {
    p += std::strspn(p, kWordSeparators);
    if (*p == '\0') break;
    words[count++] = p;
    p += std::strcspn(p, kWordSeparators);
    // Leaving here keeps p from stepping past the terminating zero.
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
}

// The length is compared as well, since strncmp alone would accept "am=5" for "amp".
bool option_name_is(const char* word, const char* equals, const char* name) {
  size_t length = static_cast<size_t>(equals - word);
  return std::strlen(name) == length && std::strncmp(word, name, length) == 0;
}

// A patch assignment: the slot gets the patch name, its options reset, then each
// name=value option in turn. The first failing option ends it (earlier ones stay).
LineOutcome assign_patch(Reading& r, ToneBank& bank, int32_t index, const char* patch, char** options,
                         int32_t option_count) {
  ProgramSlot& slot = bank.slots[index];
  // The patch name points into the line buffer, which the next line overwrites, so the slot needs
  // its own copy.
  replace_text(slot.name, common::guarded_strdup(patch));
  slot.note = -1;
  slot.pan = -1;
  slot.stripLoop = -1;
  slot.stripEnvelope = -1;
  slot.stripTail = -1;
  slot.amp = -1;
  for (int32_t i = 0; i < option_count; ++i) {
    const char* word = options[i];
    const char* equals = std::strchr(word, '=');
    if (equals == nullptr) return fail(r, "bad patch option %s", word);
    const char* value = equals + 1;
    if (option_name_is(word, equals, "amp")) {
      int64_t amp = decimal_int64(value);
      // A leading digit excludes a minus sign, so only the upper limit needs a test; 800 fits the
      // 16-bit field.
      if (!begins_with_digit(value) || amp > 800) return fail(r, "amplification must be between 0 and %d", 800);
      slot.amp = static_cast<int16_t>(amp);
    } else if (option_name_is(word, equals, "note")) {
      int64_t note = decimal_int64(value);
      if (!begins_with_digit(value) || note > 127) return fail(r, "note must be between 0 and 127");
      slot.note = static_cast<int8_t>(note);
    } else if (option_name_is(word, equals, "pan")) {
      if (std::strcmp(value, "center") == 0) {
        slot.pan = 64;
      } else if (std::strcmp(value, "left") == 0) {
        slot.pan = 0;
      } else if (std::strcmp(value, "right") == 0) {
        slot.pan = 127;
      } else {
        int64_t v = decimal_int64(value);
        // Checked before the product, so that values outside -100..100 cannot wrap
        // or truncate into the accepted range.
        if ((value[0] != '-' && !begins_with_digit(value)) || v < -100 || v > 100) {
          return fail(r, "panning must be left, right, center, or between -100 and 100");
        }
        // Maps -100..100 onto 0..127 with integer division: -100 gives 0, 0 gives 10000 / 157 = 63
        // and 100 gives 20000 / 157 = 127. The word "center" gives 64 instead.
        slot.pan = static_cast<int8_t>((100 * (v + 100)) / 157);
      }
    } else if (option_name_is(word, equals, "keep")) {
      if (std::strcmp(value, "env") == 0) {
        // "keep" stores 0 and "strip" stores 1 in the same field, so the later of the two wins; -1
        // remains when neither is given.
        slot.stripEnvelope = 0;
      } else if (std::strcmp(value, "loop") == 0) {
        slot.stripLoop = 0;
      } else {
        return fail(r, "keep must be env or loop");
      }
    } else if (option_name_is(word, equals, "strip")) {
      if (std::strcmp(value, "env") == 0) {
        slot.stripEnvelope = 1;
      } else if (std::strcmp(value, "loop") == 0) {
        slot.stripLoop = 1;
      } else if (std::strcmp(value, "tail") == 0) {
        slot.stripTail = 1;
      } else {
        return fail(r, "strip must be env, loop, or tail");
      }
    } else if (option_name_is(word, equals, "comm")) {
      replace_text(slot.comment, copy_with_blanks_for_commas(value));
    } else {
      return fail(r, "bad patch option %s", word);
    }
  }
  // Only a slot without a comment takes the patch name as its comment, so a text set earlier by
  // "comm" stays.
  if (slot.comment == nullptr) slot.comment = common::guarded_strdup(slot.name);
  return LineOutcome::Continue;
}

// Copies every named slot of `from` over `to`; both then own their texts, and the
// target's instrument is not loaded.
void copy_bank(ToneBank& to, const ToneBank& from) {
  for (int32_t i = 0; i < 128; ++i) {
    const ProgramSlot& source = from.slots[i];
    // An unnamed source slot leaves the target slot as it is, so copying merges banks rather than
    // replacing one.
    if (source.name == nullptr) continue;
    ProgramSlot& target = to.slots[i];
    // A bank may be copied onto itself; freeing the target's texts would then destroy the
    // source's.
    if (&source != &target) {
      common::guarded_free(target.name);
      common::guarded_free(target.comment);
      // The assignment also copies the source's text pointers, so the old texts are freed before
      // it and the new ones duplicated after it. Otherwise both slots would own the same memory.
      target = source;
      target.name = common::guarded_strdup(source.name);
      target.comment = source.comment != nullptr ? common::guarded_strdup(source.comment) : nullptr;
    }
    target.instrument = nullptr;
  }
}

// ---- keywords ----

using KeywordHandler = LineOutcome (*)(Reading&, char** words, int32_t count);

// "comm" and "timeout": slot p of the current bank, exactly three words.
ProgramSlot* extension_slot(Reading& r, char** w, int32_t n, const char* keyword) {
  // A null result means that the error has already been reported, so the two callers simply do
  // nothing then.
  if (n != 3) {
    fail(r, "syntax error");
    return nullptr;
  }
  if (!requires_bank(r)) return nullptr;
  int64_t p = decimal_int64(w[1]);
  if (!in_note_range(p)) {
    fail(r, "extension %s must be between 0 and 127", keyword);
    return nullptr;
  }
  return &r.bank->slots[p];
}

LineOutcome keyword_comm(Reading& r, char** w, int32_t n) {
  if (ProgramSlot* slot = extension_slot(r, w, n, "comm")) replace_text(slot->comment, copy_with_blanks_for_commas(w[2]));
  return LineOutcome::Continue;
}

LineOutcome keyword_timeout(Reading& r, char** w, int32_t n) {
  // Seconds are stored in 8 bits, unsigned, so 128..255 stay timeouts.
  if (ProgramSlot* slot = extension_slot(r, w, n, "timeout")) {
    // Only the low 8 bits are kept: 200 stays 200, while 300 becomes 44.
    slot->loopTimeout = static_cast<uint8_t>(decimal_int32(w[2]) & 0xFF);
  }
  return LineOutcome::Continue;
}

LineOutcome copy_keyword(Reading& r, char** w, int32_t n, const char* keyword, bool source_is_drum) {
  if (n < 2) return fail(r, "No %s number given", keyword);
  // The number is used as written, also for drum sets, whereas a "drumset" line subtracts progbase
  // from its number.
  int64_t number = decimal_int64(w[1]);
  if (!in_note_range(number)) return fail(r, "extension %s must be between 0 and 127", keyword);
  if (!requires_bank(r)) return LineOutcome::Continue;
  // A source that was never created copies nothing.
  if (const ToneBank* source = instruments::tone_bank(source_is_drum, static_cast<int32_t>(number))) {
    copy_bank(*r.bank, *source);
  }
  return LineOutcome::Continue;
}

LineOutcome keyword_copydrumset(Reading& r, char** w, int32_t n) { return copy_keyword(r, w, n, "copydrumset", true); }

LineOutcome keyword_copybank(Reading& r, char** w, int32_t n) { return copy_keyword(r, w, n, "copybank", false); }

// Proxies have no meaning without network streams; the lines are accepted.
LineOutcome keyword_proxy(Reading& r, char**, int32_t n) {
  if (n < 2) return fail(r, "No proxy name given");
  return LineOutcome::Continue;
}

LineOutcome keyword_mailaddr(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No mail address given");
  if (std::strchr(w[1], '@') == nullptr) {
    // Only a warning: the error count stays as it is, so the address cannot make the reading fail.
    common::message(MessageKind::Warning, MessageLevel::Detail, "%s: line %d: Warning: Mail address %s is not valid",
                      r.name, r.line, w[1]);
  }
  return LineOutcome::Continue;
}

LineOutcome keyword_opt(Reading& r, char** w, int32_t n) {
  if (n != 2 && n != 3) return fail(r, "Syntax error");
  const char* word = w[1];
  // The dash is optional: "opt A70" and "opt -A70" are treated alike.
  if (*word == '-') ++word;
  char letter = *word;
  // The zero and ':' are excluded first, because strchr would find both in the option string
  // although neither is an option.
  const char* found = letter != '\0' && letter != ':' ? std::strchr(kOptionString, letter) : nullptr;
  if (found == nullptr) return fail(r, "Invalid command line option");
  const char* argument = "";
  // For a letter that takes an argument, two words mean it is attached ("-A70" gives "70"), and
  // three words mean it is the third one. A letter without an argument gets the empty text.
  if (found[1] == ':') argument = n == 2 ? word + 1 : w[2];
  int32_t result = handle_option(letter, argument);
  // A -c reading that ran into the source loop ends every enclosing reading too.
  if (letter == 'c' && result == 2) return LineOutcome::SourceLoop;
  if (result != 0) return fail(r, "Invalid command line option");
  return LineOutcome::Continue;
}

LineOutcome keyword_undef(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No undef number given");
  int64_t p = decimal_int64(w[1]);
  if (!in_note_range(p)) return fail(r, "extension undef must be between 0 and 127");
  if (!requires_bank(r)) return LineOutcome::Continue;
  ProgramSlot& slot = r.bank->slots[p];
  // A null name marks the slot as unassigned, which copy_bank skips. The slot's other fields keep
  // their values.
  replace_text(slot.name, nullptr);
  replace_text(slot.comment, nullptr);
  return LineOutcome::Continue;
}

LineOutcome keyword_altassign(Reading& r, char** w, int32_t n) {
  if (r.bank == nullptr) return fail(r, "Must specify tone bank or drum set before altassign");
  if (n < 2) return fail(r, "No alternate assignment");
  if (!r.bank_is_drum) {
    // An altassign outside a drum set is skipped with a warning and not counted as an error.
    common::message(MessageKind::Warning, MessageLevel::Normal, "%s: line %d: Warning: Not a drumset altassign (ignored)",
                      r.name, r.line);
    return LineOutcome::Continue;
  }
  r.bank->altAssign = instruments::parse_altassign(r.bank->altAssign, w + 1, n - 1);
  return LineOutcome::Continue;
}

LineOutcome keyword_soundfont(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No soundfont file given");
  // -1 stands for an option that the line does not give.
  int32_t order = -1;
  int32_t cutoff = -1;
  int32_t reso = -1;
  int32_t amp = -1;
  for (int32_t i = 2; i < n; ++i) {
    const char* word = w[i];
    if (std::strcmp(word, "remove") == 0) {
      // "remove" ends the line at once, so nothing is registered and options before or after it
      // have no effect.
      instruments::forget_soundfont(w[1]);
      return LineOutcome::Continue;
    }
    const char* equals = std::strchr(word, '=');
    if (equals == nullptr) {
      fail(r, "bad patch option %s", word);
      // Leaves the loop instead of returning, so that the registration below still takes place.
      break;
    }
    const char* value = equals + 1;
    int32_t* digit_field = nullptr;
    const char* digit_name = nullptr;
    if (option_name_is(word, equals, "order")) {
      digit_field = &order;
      digit_name = "order";
    } else if (option_name_is(word, equals, "cutoff")) {
      digit_field = &cutoff;
      digit_name = "cutoff";
    } else if (option_name_is(word, equals, "reso")) {
      digit_field = &reso;
      digit_name = "reso";
    } else if (option_name_is(word, equals, "amp")) {
      // Unlike the three numbers above, amp is taken without the check for a leading digit.
      amp = decimal_int32(value);
      continue;
    } else {
      continue;  // other names are ignored
    }
    if (!begins_with_digit(value)) {
      fail(r, "%s must be a digit", digit_name);
      break;
    }
    *digit_field = decimal_int32(value);
  }
  // Registered with the options read so far, also after an error.
  instruments::register_soundfont(w[1], order, cutoff, reso, amp);
  return LineOutcome::Continue;
}

LineOutcome keyword_font(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "no font command");
  // Presets count from progbase and keys do not; a missing word gives -1. With progbase 1, "font
  // exclude 0 5" passes bank 0, preset 4 and key -1.
  auto preset_at = [&](int32_t i) { return i < n ? saturate_int32(minus_progbase(w[i])) : -1; };
  auto key_at = [&](int32_t i) { return i < n ? decimal_int32(w[i]) : -1; };
  if (std::strcmp(w[1], "exclude") == 0) {
    if (n < 3) return fail(r, "No bank/preset/key is given");
    if (instruments::add_soundfont_exclude(decimal_int32(w[2]), preset_at(3), key_at(4)) != 0) {
      return fail(r, "No soundfont is given");
    }
  } else if (std::strcmp(w[1], "order") == 0) {
    if (n < 4) return fail(r, "No order/bank is given");
    // The line names the order before the bank, while the call takes the bank first and the order
    // last.
    if (instruments::add_soundfont_order(decimal_int32(w[3]), preset_at(4), key_at(5), decimal_int32(w[2])) != 0) {
      return fail(r, "No soundfont is given");
    }
  }
  // A font command other than "exclude" and "order" is accepted without effect.
  return LineOutcome::Continue;
}

LineOutcome keyword_progbase(Reading& r, char** w, int32_t n) {
  if (n < 2 || !begins_with_digit(w[1])) return fail(r, "syntax error");
  // The base is kept outside the Reading, so it also holds in files read later. Slots already
  // assigned stay where they are, since the base is subtracted when a line is read.
  instruments::progbase() = decimal_int32(w[1]);
  return LineOutcome::Continue;
}

LineOutcome keyword_map(Reading& r, char** w, int32_t n) {
  if (n != 6) return fail(r, "syntax error");
  int32_t id = instruments::instrument_map_id(w[1]);
  if (id == instruments::kMapNone) return fail(r, "Invalid map name: %s", w[1]);
  bool drum_map = id == instruments::kMapSc55Drum || id == instruments::kMapSc88Drum ||
                  id == instruments::kMapSc88ProDrum || id == instruments::kMapXgSfx126 ||
                  id == instruments::kMapXgDrum;
  int64_t v[4];
  // Kept in 64 bits so that subtracting progbase cannot overflow before the range check.
  for (int32_t i = 0; i < 4; ++i) v[i] = decimal_int32(w[2 + i]);
  // Drum maps number their drum sets from progbase; the others their programs.
  int32_t reduced_first = drum_map ? 0 : 1;
  // The four numbers form two pairs, source and target, and the same member of each pair is
  // reduced. With progbase 1 a program map line ending in "0 5 8 6" stores 0, 4, 8, 5.
  v[reduced_first] -= progbase();
  v[reduced_first + 2] -= progbase();
  for (int64_t value : v) {
    // All four values are checked before the map is touched, so a bad line changes nothing.
    if (!in_note_range(value)) return fail(r, "Invalid parameter");
  }
  instruments::set_instrument_map(id, static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                                  static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
  return LineOutcome::Continue;
}

LineOutcome keyword_dir(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No directory given");
  for (int32_t i = 1; i < n; ++i) io::add_search_dir(w[i]);
  return LineOutcome::Continue;
}

LineOutcome keyword_source(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No file name given");
  for (int32_t i = 1; i < n; ++i) {
    // The depth is raised only around the nested call, so files listed side by side do not add up;
    // only files that source one another do.
    ++g_source_depth;
    int32_t result = load_configuration(w[i], 0);
    --g_source_depth;
    // A loop is passed up unchanged, so every enclosing "source" stops as well instead of reading
    // on.
    if (result == 2) return LineOutcome::SourceLoop;
    if (result != 0) {
      // The nested reading reported its own problems; here it is one error.
      ++r.errors;
      // Skips the remaining files; load_configuration then sees the same count and gives up the
      // reading.
      if (r.errors >= kMaxConfigurationErrors) break;
    }
  }
  return LineOutcome::Continue;
}

LineOutcome keyword_default(Reading& r, char** w, int32_t n) {
  if (n != 2) return fail(r, "Must specify exactly one patch name");
  common::RunSettings& s = common::settings();
  // A longer name is cut to 255 characters without an error.
  s.default_patch_name.assign(w[1], std::min<size_t>(std::strlen(w[1]), kDefaultPatchNameLimit));
  s.default_instrument_name = s.default_patch_name;
  return LineOutcome::Continue;
}

// With a number alone this makes the set current for the lines that follow. With a note and a
// patch it assigns that one slot and leaves the current bank unchanged.
LineOutcome keyword_drumset(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No drum set number given");
  int64_t set = minus_progbase(w[1]);
  if (!in_note_range(set)) return fail(r, "Drum set must be between %d and %d", progbase(), progbase_top());
  int32_t d = static_cast<int32_t>(set);
  // Must come before the lookup, which finds nothing for a set that was never created.
  instruments::create_tone_bank(true, d);
  ToneBank* bank = instruments::tone_bank(true, d);
  if (n == 2) {
    r.bank = bank;
    r.bank_is_drum = true;
    return LineOutcome::Continue;
  }
  if (n == 3 || !begins_with_digit(w[2])) return fail(r, "syntax error");
  int64_t note = decimal_int64(w[2]);
  if (!in_note_range(note)) return fail(r, "Drum number must be between 0 and 127");
  return assign_patch(r, *bank, static_cast<int32_t>(note), w[3], w + 4, n - 4);
}

// Works like keyword_drumset, but here the bank number is used as written and the program is
// reduced by progbase. With progbase 1, "bank 0 1 piano" assigns slot 0 of bank 0 without
// selecting that bank.
LineOutcome keyword_bank(Reading& r, char** w, int32_t n) {
  if (n < 2) return fail(r, "No bank number given");
  int64_t number = decimal_int64(w[1]);
  if (!in_note_range(number)) return fail(r, "Tone bank must be between 0 and 127");
  int32_t b = static_cast<int32_t>(number);
  instruments::create_tone_bank(false, b);
  ToneBank* bank = instruments::tone_bank(false, b);
  if (n == 2) {
    r.bank = bank;
    r.bank_is_drum = false;
    return LineOutcome::Continue;
  }
  if (n == 3 || !begins_with_digit(w[2])) return fail(r, "syntax error");
  int64_t program = minus_progbase(w[2]);
  if (!in_note_range(program)) return fail(r, "Program must be between %d and %d", progbase(), progbase_top());
  return assign_patch(r, *bank, static_cast<int32_t>(program), w[3], w + 4, n - 4);
}

// Handles a line that starts with a number. In a drum set it is a note, used as written; in a tone
// bank it is a program counted from progbase, so with progbase 1 the number 1 means slot 0.
LineOutcome patch_assignment(Reading& r, char** w, int32_t n) {
  if (!requires_bank(r)) return LineOutcome::Continue;
  int64_t index;
  if (r.bank_is_drum) {
    index = decimal_int64(w[0]);
    if (!in_note_range(index)) return fail(r, "Drum number must be between 0 and 127");
  } else {
    index = minus_progbase(w[0]);
    if (!in_note_range(index)) return fail(r, "Program must be between %d and %d", progbase(), progbase_top());
  }
  return assign_patch(r, *r.bank, static_cast<int32_t>(index), w[1], w + 2, n - 2);
}

struct Keyword {
  const char* name;
  KeywordHandler handler;
};

// Names are matched whole and with their case, and every handler receives the keyword itself as
// words[0]. A handler must check the count before it reads further words.
constexpr Keyword kKeywords[] = {
    {"comm", keyword_comm},
    {"timeout", keyword_timeout},
    {"copydrumset", keyword_copydrumset},
    {"copybank", keyword_copybank},
    {"HTTPproxy", keyword_proxy},
    {"FTPproxy", keyword_proxy},
    {"mailaddr", keyword_mailaddr},
    {"opt", keyword_opt},
    {"undef", keyword_undef},
    {"altassign", keyword_altassign},
    {"soundfont", keyword_soundfont},
    {"font", keyword_font},
    {"progbase", keyword_progbase},
    {"map", keyword_map},
    {"dir", keyword_dir},
    {"source", keyword_source},
    {"default", keyword_default},
    {"drumset", keyword_drumset},
    {"bank", keyword_bank},
};

LineOutcome process_line(Reading& r, char* line) {
  bool extension = false;
  char* text = line;
  // Must run before cut_comment, which would take the leading '#' for a comment and empty the
  // line. With the prefix removed, the rest is handled like a plain line.
  if (std::strncmp(text, kExtensionPrefix, std::strlen(kExtensionPrefix)) == 0) {
    text += std::strlen(kExtensionPrefix);
    extension = true;
  }
  cut_comment(text);
  char* words[kMaxWords];
  int32_t count = split_words(text, words);
  if (count == 0) return LineOutcome::Continue;
  for (const Keyword& keyword : kKeywords) {
    if (std::strcmp(words[0], keyword.name) == 0) return keyword.handler(r, words, count);
  }
  // A number alone is no assignment and falls through to the syntax error below.
  if (count >= 2 && begins_with_digit(words[0])) return patch_assignment(r, words, count);
  if (extension) return LineOutcome::Continue;  // unknown extensions are left to other readers
  return fail(r, "syntax error");
}

}  // namespace

// Returns 0 when the source was read without errors, 1 when it could not be opened or had errors,
// and 2 for a source loop. Changes made by lines before an error stay in force.
int32_t load_configuration(const char* name_or_text, int32_t is_text) {
  // Checked before anything is opened, so this return has no file to close and no counter to
  // restore.
  if (g_source_depth > kMaxSourceDepth) {
    common::message(MessageKind::Error, MessageLevel::Normal, "Probable source loop in configuration files");
    return 2;
  }
  io::OpenFilePtr file;
  const char* name;
  if (is_text) {
    const char* text = name_or_text != nullptr ? name_or_text : "";
    file = io::open_text(text, static_cast<int64_t>(std::strlen(text)), 2);
    name = kTextName;
  } else {
    file = io::search_and_open(name_or_text, 1, 2);
    name = name_or_text;
  }
  if (!file) return 1;

  Reading r{name};
  ++g_active_readings;
  // -1 means that the loop ended because no more lines came; the early exits set their own result.
  int32_t result = -1;
  char line[kLineBufferSize];
  // A line longer than the buffer arrives in pieces, each counted as a line.
  while (io::file_read_line(line, sizeof line, *file) != nullptr) {
    ++r.line;
    // A piece that holds no text at all, not even its line feed, began with a NUL byte:
    // binary data, not a configuration. It counts as an error, so an endless source
    // of zeros (a device, say) is given up after ten of them.
    LineOutcome outcome = line[0] == '\0' ? fail(r, "syntax error") : process_line(r, line);
    if (outcome == LineOutcome::SourceLoop) {
      result = 2;
      break;
    }
    if (r.errors >= kMaxConfigurationErrors) {
      common::message(MessageKind::Error, MessageLevel::Normal, "Too many errors... Give up read %s", name);
      result = 1;
      break;
    }
  }
  if (result < 0) {
    // A failed read ends the loop just as the end of the file does, so the stream error tells the
    // two apart.
    if (io::url_error != io::URLERR_NONE) {
      common::message(MessageKind::Error, MessageLevel::Normal, "Can't read %s: %s", name,
                        io::url_error_text(io::url_error));
      ++r.errors;
    }
    result = r.errors != 0 ? 1 : 0;
  }
  // Both ways out of the loop pass here, which keeps the counter balanced for
  // load_configuration_from_option.
  --g_active_readings;
  io::file_close(file);
  return result;
}

// Outside any reading the file is a starting point and adds no depth. Inside one, as with an "opt"
// line for -c, it counts as one more level, so a file that loads itself this way also reaches the
// depth limit.
int32_t load_configuration_from_option(const char* name) {
  if (g_active_readings == 0) return load_configuration(name, 0);
  ++g_source_depth;
  int32_t result = load_configuration(name, 0);
  --g_source_depth;
  return result;
}

}  // namespace melvanor::driver
