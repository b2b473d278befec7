#include "text/CodeConverter.h"

#include <cstring>

#include "text/JisTables.h"

namespace melvanor::text {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
// Pairs that fit both EUC-JP and Shift_JIS are held back at most this many times
// before the undecided default (Shift_JIS) is taken.
constexpr int32_t kMaxAmbiguousPairs = 32;

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

enum class CharSet { Ascii, Kanji, Kana };

// Writes characters in the output code, each one whole or not at all, and widens
// half-width katakana (holding one back to combine it with a following voiced mark).
class Writer {
 public:
  Writer(char* out, size_t capacity, OutputChoice choice)
      : out_(reinterpret_cast<unsigned char*>(out)), capacity_(capacity), choice_(choice) {}

  bool full() const { return full_; }

  void ascii(unsigned char b) {
    flush_pending();
    const unsigned char c = mask_control(b);
    put(CharSet::Ascii, &c, 1);
  }

  // A JIS X 0208 pair whose bytes are both 0x21..0x7E.
  void kanji(uint8_t j1, uint8_t j2) {
    flush_pending();
    wide(j1, j2);
  }

  // Half-width katakana 0xA0..0xDF.
  void kana(unsigned char b) {
    if (b == 0xA0) {  // no half-width form exists
      flush_pending();
      wide_code(kWideKana[0]);
      return;
    }
    if (choice_.keep_kana) {
      kept_kana(b);
      return;
    }
    const bool mark = b == kVoicedMark || b == kSemiVoicedMark;
    if (pending_ != 0 && mark) {
      if (uint16_t combined = combine_kana_mark(pending_, b)) {
        pending_ = 0;
        wide_code(combined);
        return;
      }
    }
    flush_pending();
    if (mark)
      wide_code(kWideKana[b - 0xA0]);
    else
      pending_ = b;
  }

  size_t finish() {
    flush_pending();
    if (set_ != CharSet::Ascii) {  // room for this was kept by every write
      const unsigned char back[3] = {kEsc, '(', 'B'};
      std::memcpy(out_ + length_, back, 3);
      length_ += 3;
    }
    out_[length_] = 0;
    return length_;
  }

 private:
  void flush_pending() {
    if (pending_ == 0) return;
    const unsigned char b = pending_;
    pending_ = 0;
    wide_code(kWideKana[b - 0xA0]);
  }

  void wide_code(uint16_t code) { wide(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)); }

  void wide(uint8_t j1, uint8_t j2) {
    unsigned char bytes[4];
    switch (choice_.code) {
      case OutputCode::Euc:
        bytes[0] = j1 | 0x80;
        bytes[1] = j2 | 0x80;
        put(CharSet::Kanji, bytes, 2);
        return;
      case OutputCode::ShiftJis: {
        const JisPair s = jis_to_sjis(j1, j2);
        bytes[0] = s.first;
        bytes[1] = s.second;
        put(CharSet::Kanji, bytes, 2);
        return;
      }
      case OutputCode::Jis:
        bytes[0] = j1;
        bytes[1] = j2;
        put(CharSet::Kanji, bytes, 2);
        return;
      case OutputCode::Utf8: {
        const uint32_t code = jis_to_unicode(j1, j2);
        put_utf8(code != 0 ? code : 0xFFFD);
        return;
      }
    }
  }

  void kept_kana(unsigned char b) {
    unsigned char bytes[2];
    switch (choice_.code) {
      case OutputCode::Euc:
        bytes[0] = 0x8E;
        bytes[1] = b;
        put(CharSet::Kana, bytes, 2);
        return;
      case OutputCode::ShiftJis:
        put(CharSet::Kana, &b, 1);
        return;
      case OutputCode::Jis:
        bytes[0] = b & 0x7F;
        put(CharSet::Kana, bytes, 1);
        return;
      case OutputCode::Utf8:
        put_utf8(0xFF61 + (b - 0xA1u));  // the half-width forms block
        return;
    }
  }

  // Code points of the Basic Multilingual Plane (all JIS X 0208 maps to).
  void put_utf8(uint32_t code) {
    unsigned char bytes[3];
    size_t n;
    if (code < 0x80) {
      bytes[0] = static_cast<unsigned char>(code);
      n = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      n = 2;
    } else {
      bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      n = 3;
    }
    put(CharSet::Kanji, bytes, n);
  }

  // Only ISO-2022-JP has sets to switch; it keeps room for the closing ESC ( B
  // whenever a write leaves another set active. One byte stays for the NUL.
  void put(CharSet set, const unsigned char* bytes, size_t n) {
    if (full_) return;
    const bool jis = choice_.code == OutputCode::Jis;
    const size_t designation = jis && set != set_ ? 3 : 0;
    const size_t closing = jis && set != CharSet::Ascii ? 3 : 0;
    if (length_ + designation + n + closing + 1 > capacity_) {
      full_ = true;
      return;
    }
    if (designation != 0) {
      out_[length_++] = kEsc;
      out_[length_++] = set == CharSet::Kanji ? '$' : '(';
      out_[length_++] = set == CharSet::Kanji ? 'B' : set == CharSet::Kana ? 'I' : 'B';
      set_ = set;
    }
    std::memcpy(out_ + length_, bytes, n);
    length_ += n;
  }

  unsigned char* out_;
  size_t capacity_;
  OutputChoice choice_;
  size_t length_ = 0;
  CharSet set_ = CharSet::Ascii;
  unsigned char pending_ = 0;
  bool full_ = false;
};

// Decides an undetermined input code from position i on, without consuming anything:
// the caller then replays the held-back bytes with the chosen reader.
InputCode decide_on_the_fly(const unsigned char* s, size_t i, size_t n) {
  int32_t ambiguous = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b == kEsc) return InputCode::EucJis;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b < 0xA0) return InputCode::ShiftJis;
    if (b <= 0xDF) return InputCode::EucJis;
    if (i + 1 >= n) break;
    const unsigned char t = s[i + 1];
    if (b >= 0xFD || t >= 0xFD) return InputCode::EucJis;
    if (t < 0xA1) return InputCode::ShiftJis;
    if (++ambiguous > kMaxAmbiguousPairs) return InputCode::ShiftJis;
    i += 2;
  }
  return InputCode::ShiftJis;
}

}  // namespace

OutputChoice output_choice_for(const char* name) {
  if (name == nullptr) return {};
  if (contains(name, "UTF8K") || contains(name, "utf8k")) return {OutputCode::Utf8, true};
  if (contains(name, "UTF8") || contains(name, "utf8")) return {OutputCode::Utf8, false};
  if (contains(name, "EUCK") || contains(name, "euck") || contains(name, "ujisk"))
    return {OutputCode::Euc, true};
  if (contains(name, "SJISK") || contains(name, "sjisk")) return {OutputCode::ShiftJis, true};
  if (contains(name, "JISK") || contains(name, "jisk")) return {OutputCode::Jis, true};
  if (contains(name, "EUC") || contains(name, "euc") || contains(name, "ujis"))
    return {OutputCode::Euc, false};
  if (contains(name, "SJIS") || contains(name, "sjis")) return {OutputCode::ShiftJis, false};
  if (contains(name, "JIS") || contains(name, "jis")) return {OutputCode::Jis, false};
  return {};
}

InputCode input_code_for(const char* name) {
  if (name == nullptr) return InputCode::Undetermined;
  // "SJIS" contains "JIS", so it is asked first.
  if (contains(name, "SJIS") || contains(name, "sjis")) return InputCode::ShiftJis;
  if (contains(name, "EUC") || contains(name, "euc") || contains(name, "ujis") ||
      contains(name, "JIS") || contains(name, "jis"))
    return InputCode::EucJis;
  return InputCode::Undetermined;
}

InputCode detect_input_code(const unsigned char* s, size_t n) {
  bool high_seen = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b == kEsc) return InputCode::EucJis;
    if (b < 0x80) {
      ++i;
      continue;
    }
    high_seen = true;
    if (i + 1 >= n) return InputCode::ShiftJis;  // a final lone byte
    const unsigned char t = s[i + 1];
    if (b == 0xA0) return InputCode::ShiftJis;
    if (b >= 0xA1 && b <= 0xDF) {
      if (t >= 0xA0 && t <= 0xDF) {
        i += 2;
        continue;
      }
      return t >= 0xE0 ? InputCode::EucJis : InputCode::ShiftJis;
    }
    const bool euc_like = b >= 0xA1 && b <= 0xF4 && t >= 0xA0;
    if (is_sjis_trail(t)) {
      if (!euc_like) return InputCode::ShiftJis;
      i += 2;
      continue;
    }
    if (euc_like) return InputCode::EucJis;
    ++i;
  }
  return high_seen ? InputCode::ShiftJis : InputCode::Plain;
}

size_t convert_text(const unsigned char* s, size_t n, char* out, size_t capacity, InputCode input,
                    OutputChoice output) {
  if (capacity == 0) return 0;
  // A detected code may be revised after a broken character; a named one stays.
  const bool detected = input == InputCode::Undetermined;
  InputCode mode = detected ? detect_input_code(s, n) : input;
  Writer w(out, capacity, output);
  if (mode == InputCode::Plain) {
    for (size_t i = 0; i < n && !w.full(); ++i) w.ascii(s[i]);
    return w.finish();
  }

  CharSet in_set = CharSet::Ascii;
  bool shifted = false;  // SO seen: 0x21..0x5F are half-width katakana
  auto drop_pair = [&] {
    if (detected) mode = InputCode::Undetermined;
  };
  auto pair = [&](uint32_t j1, uint32_t j2) {
    if (is_jis_byte(j1) && is_jis_byte(j2))
      w.kanji(static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
    else
      drop_pair();
  };

  size_t i = 0;
  while (i < n && !w.full()) {
    const unsigned char b = s[i];
    if (mode != InputCode::ShiftJis) {
      if (b == kEsc && i + 2 < n) {
        const unsigned char c1 = s[i + 1], c2 = s[i + 2];
        bool known = true;
        if (c1 == '$' && (c2 == 'B' || c2 == '@'))
          in_set = CharSet::Kanji;
        else if (c1 == '(' && (c2 == 'B' || c2 == 'H' || c2 == 'J'))
          in_set = CharSet::Ascii;
        else if (c1 == '(' && c2 == 'I')
          in_set = CharSet::Kana;
        else
          known = false;
        if (known) {
          if (mode == InputCode::Undetermined) mode = InputCode::EucJis;
          i += 3;
          continue;
        }
      }
      if (b == kShiftOut || b == kShiftIn) {
        shifted = b == kShiftOut;
        ++i;
        continue;
      }
    }
    if (b < 0x80) {
      // Other escapes, and incomplete ones at the end, go out as they came (the ESC
      // itself masked).
      if (mode != InputCode::ShiftJis && in_set == CharSet::Kanji && is_jis_byte(b)) {
        if (i + 1 < n && is_jis_byte(s[i + 1])) {
          w.kanji(b, s[i + 1]);
          i += 2;
        } else {
          drop_pair();
          ++i;
        }
      } else if (mode != InputCode::ShiftJis && (in_set == CharSet::Kana || shifted) &&
                 b >= 0x21 && b <= 0x5F) {
        w.kana(b | 0x80);
        ++i;
      } else {
        w.ascii(b);
        ++i;
      }
      continue;
    }

    switch (mode) {
      case InputCode::Undetermined:
        mode = decide_on_the_fly(s, i, n);
        break;
      case InputCode::ShiftJis:
        if (is_sjis_lead(b)) {
          if (i + 1 < n && is_sjis_trail(s[i + 1])) {
            const JisPair j = sjis_to_jis(b, s[i + 1]);
            pair(j.first, j.second);
            i += 2;
          } else {  // the lead is dropped; what follows is read afresh
            drop_pair();
            ++i;
          }
        } else if (b >= 0xA0 && b <= 0xDF) {
          w.kana(b);
          ++i;
        } else {
          ++i;  // 0x80, 0xFD..0xFF are no Shift_JIS characters
        }
        break;
      case InputCode::EucJis:
      case InputCode::Plain:
        if (b == 0x8E) {  // SS2: one half-width katakana
          if (i + 1 < n && s[i + 1] >= 0xA1 && s[i + 1] <= 0xDF) {
            w.kana(s[i + 1]);
            i += 2;
          } else {
            ++i;
          }
        } else if (b == 0x8F && i + 2 < n && s[i + 1] >= 0xA1 && s[i + 2] >= 0xA1) {
          i += 3;  // JIS X 0212 has no place in the output codes
        } else if (b >= 0xA1) {
          if (i + 1 < n && s[i + 1] >= 0xA1) {
            pair(b & 0x7Fu, s[i + 1] & 0x7Fu);
            i += 2;
          } else {
            drop_pair();
            ++i;
          }
        } else {
          ++i;
        }
        break;
    }
  }
  return w.finish();
}

}  // namespace melvanor::text
