/*
 * Writes strings as JSON literals and reads a flat JSON object back into a map. For reading,
 * parse_json_object runs a Parser once over the text: object() walks the members, string() reads
 * the keys, and value() picks a reader by how the value begins. They share the cursor p_, which
 * moves past whatever was accepted. A failure at any depth gives no object, and the members read
 * so far are dropped. For writing, utf8_length decides byte by byte what may be copied and what
 * has to be replaced.
 */
#include "batch/JsonRecord.h"

#include <cstdio>
#include <cstdlib>

namespace melvanor::batch {

namespace {

// Expects a code point up to 0x10FFFF that is not a surrogate; string() sees to both. The lead
// byte holds the length mark and the top bits, and each later byte holds six bits: U+00E9 becomes
// C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at p, or 0.
size_t utf8_length(std::string_view s, size_t p) {
  const auto b = static_cast<unsigned char>(s[p]);
  // The lead byte's top bits give the length. Continuation bytes (0x80 to 0xBF) and bytes from
  // 0xF8 up cannot start a sequence and give 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || p + n > s.size()) return 0;
  uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t i = 1; i < n; ++i) {
    const auto t = static_cast<unsigned char>(s[p + i]);
    if ((t & 0xC0) != 0x80) return 0;
    c = c << 6 | (t & 0x3F);
  }
  // The smallest code point that needs each length, indexed by n. It refuses overlong forms: C0 80
  // decodes to 0, below the 0x80 that two bytes require. Surrogates are refused too, as UTF-8 does
  // not allow them.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// Good for one parse, as the cursor is never reset. take, word and hex4 leave it in place when
// they fail, so another alternative can be tried; the other readers may leave it anywhere, and
// their failure ends the parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<std::map<std::string, JsonValue>> object() {
    std::map<std::string, JsonValue> members;
    blanks();
    if (!take('{')) return std::nullopt;
    blanks();
    if (!take('}')) {
      for (;;) {
        blanks();
        std::string key;
        if (!string(key)) return std::nullopt;
        blanks();
        if (!take(':')) return std::nullopt;
        blanks();
        JsonValue value;
        // The local variable hides the method of the same name, hence `this->`. Nested objects and
        // arrays fail here, since value() has no branch for them and number() finds no digit.
        if (!this->value(value)) return std::nullopt;
        // A repeated key keeps its last value.
        members[key] = std::move(value);
        blanks();
        if (take('}')) break;
        // After a comma the loop demands another key, so {"a":1,} is refused.
        if (!take(',')) return std::nullopt;
      }
    }
    blanks();
    if (p_ != s_.size()) return std::nullopt;
    return members;
  }

 private:
  bool take(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // Near the end substr gives a shorter piece, which does not match. What follows the word is
    // not looked at: in "nullx" the x fails later, where object() wants a comma or a brace.
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  void blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
  }
  bool hex4(uint32_t& v) {
    if (p_ + 4 > s_.size()) return false;
    v = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = s_[p_ + i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    p_ += 4;
    return true;
  }
  // Appends to `out`, which the callers pass in empty. True only once the closing quote is found;
  // text that ends earlier is refused.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      const char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = 0;
          if (!hex4(c1)) return false;
          if (c1 >= 0xD800 && c1 <= 0xDBFF) {
            uint32_t c2 = 0;
            if (!word("\\u") || !hex4(c2) || c2 < 0xDC00 || c2 > 0xDFFF) return false;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
            return false;
          }
          append_utf8(out, c1);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // More lenient than JSON in that leading zeros are accepted. A fraction or exponent clears
  // `whole`, so 1.0 and 1e3 do not count as integers.
  bool number(JsonValue& v) {
    const size_t start = p_;
    take('-');
    size_t digits = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++digits;
    if (digits == 0) return false;
    v.whole = true;
    if (take('.')) {
      v.whole = false;
      digits = 0;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++digits;
      if (digits == 0) return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      v.whole = false;
      ++p_;
      if (!take('+')) take('-');
      digits = 0;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++digits;
      if (digits == 0) return false;
    }
    v.kind = JsonValue::Kind::Number;
    // The literal is kept beside the double because a double cannot hold every integer above 2^53.
    // The copy also gives strtod the terminated string it needs.
    v.text = std::string(s_.substr(start, p_ - start));
    v.number = std::strtod(v.text.c_str(), nullptr);
    return true;
  }
  bool value(JsonValue& v) {
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '"') {
      v.kind = JsonValue::Kind::String;
      return string(v.text);
    }
    if (word("null")) {
      v.kind = JsonValue::Kind::Null;
      return true;
    }
    if (word("true") || word("false")) {
      v.kind = JsonValue::Kind::Boolean;
      // The cursor stands just behind the word, so four back is the 't' of "true" but the 'a' of
      // "false".
      v.number = s_[p_ - 4] == 't' ? 1 : 0;
      return true;
    }
    return number(v);
  }

  std::string_view s_;
  size_t p_ = 0;
};

}  // namespace

std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t p = 0; p < text.size();) {
    const auto b = static_cast<unsigned char>(text[p]);
    const size_t n = utf8_length(text, p);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Moves on by one byte, so a three-byte sequence cut off after two bytes becomes two
      // replacement characters.
      ++p;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(p, n));
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      // With these escapes no raw line break gets into the literal, so a record stays on one line.
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += static_cast<char>(b);
    }
    p += n;
  }
  return out + '"';
}

std::optional<std::map<std::string, JsonValue>> parse_json_object(std::string_view text) {
  return Parser(text).object();
}

}  // namespace melvanor::batch
