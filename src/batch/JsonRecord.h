#pragma once
// The JSON of one results record: a flat object whose values are strings, numbers,
// null or booleans. Written as one line; read back leniently, so a record whose text
// is not such an object is simply not a record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace melvanor::batch {

// A JSON string literal of the text. Bytes that are not UTF-8 become U+FFFD.
std::string json_string_literal(std::string_view text);

struct JsonValue {
  enum class Kind { String, Number, Null, Boolean } kind = Kind::Null;
  std::string text;       // a string's characters, a number's literal
  double number = 0;      // a number's value
  bool whole = false;     // the literal is an integer (no fraction, no exponent)
};

// The members of a flat object, or none when the text is not one (nested values, bad
// escapes, text after the object).
std::optional<std::map<std::string, JsonValue>> parse_json_object(std::string_view text);

}  // namespace melvanor::batch
