// Decodes uuencoded lines: each line starts with its byte count (character - 32,
// modulo 64) and carries four characters per three bytes; a count of 0 ends the data.
#include <cstring>

#include "io/DecoderUrl.h"

namespace melvanor::io {

namespace {

constexpr int32_t kUuLineSize = 512;  // lines of at most 511 characters

int32_t uu_value(unsigned char c) { return (c - 32) & 63; }

// Turns "&lt;", "&gt;" and "&amp;" back into '<', '>' and '&' (text that went through
// an HTML mail formatter); returns the new length.
size_t undo_html_entities(char* line, size_t length) {
  struct Entity {
    const char* text;
    size_t length;
    char character;
  };
  static constexpr Entity kEntities[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}};
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    line[out++] = line[in];
    if (line[in] != '&') continue;
    for (const Entity& e : kEntities) {
      if (length - in - 1 >= e.length && std::memcmp(line + in + 1, e.text, e.length) == 0) {
        line[out - 1] = e.character;
        in += e.length;
        break;
      }
    }
  }
  line[out] = '\0';
  return out;
}

class UudecodeUrl final : public DecoderUrl {
 public:
  template <typename Source>
  explicit UudecodeUrl(Source&& source) : DecoderUrl(kUrlUudecode, std::forward<Source>(source), 63) {}

 private:
  // One line per refill: at most 63 bytes.
  int32_t refill(unsigned char* out, int32_t capacity) override {
    char line[kUuLineSize];
    size_t length;
    for (;;) {
      if (end_of_data_ || source_.get() == nullptr || read_url_line(*source_, line, sizeof line) == nullptr) {
        end_of_data_ = true;
        return 0;
      }
      length = std::strlen(line);
      // The rest of an over-long line is no line of its own.
      if (length == sizeof line - 1 && line[length - 1] != '\n') {
        int32_t c;
        while ((c = source_byte()) != -1 && c != '\n') {
        }
      }
      while (length > 0 && std::strchr(" \t\r\n", line[length - 1]) != nullptr) --length;
      line[length] = '\0';
      // The "begin <mode> <name>" line in front of the data.
      if (!started_ && std::strncmp(line, "begin ", 6) == 0) continue;
      break;
    }
    started_ = true;
    int32_t count = length > 0 ? uu_value(static_cast<unsigned char>(line[0])) : 0;
    if (count == 0) {
      end_of_data_ = true;
      return 0;
    }
    if (4 * count != 3 * (static_cast<int32_t>(length) - 1)) length = undo_html_entities(line, length);
    // Characters missing from a short line count as 0.
    auto value_at = [&](size_t i) { return i < length ? uu_value(static_cast<unsigned char>(line[i])) : 0; };
    int32_t n = 0;
    for (size_t i = 1; n < count && n < capacity; i += 4) {
      uint32_t group = static_cast<uint32_t>(value_at(i) << 18 | value_at(i + 1) << 12 |
                                             value_at(i + 2) << 6 | value_at(i + 3));
      for (int shift = 16; shift >= 0 && n < count && n < capacity; shift -= 8) {
        out[n++] = static_cast<unsigned char>(group >> shift);
      }
    }
    return n;
  }

  bool started_ = false;
  bool end_of_data_ = false;
};

}  // namespace

UrlPtr open_uu_url(UrlPtr source) {
  if (!source) return missing_source();
  return open_decoder<UudecodeUrl>(std::move(source));
}
UrlPtr open_uu_url(URL& source) { return open_decoder<UudecodeUrl>(source); }

}  // namespace melvanor::io
