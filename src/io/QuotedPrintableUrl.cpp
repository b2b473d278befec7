// Decodes quoted-printable text: soft line breaks vanish, "=XY" is the byte with the
// hexadecimal value XY, every other byte passes unchanged.
#include "io/DecoderUrl.h"

namespace melvanor::io {

namespace {

constexpr int32_t kQpRefillSize = 512;

// Only '0'-'9' and 'A'-'F' are digits; anything else counts as 0.
int32_t hex_value(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

class QuotedPrintableUrl final : public DecoderUrl {
 public:
  template <typename Source>
  explicit QuotedPrintableUrl(Source&& source)
      : DecoderUrl(kUrlQuotedPrintable, std::forward<Source>(source), kQpRefillSize) {}

 private:
  int32_t refill(unsigned char* out, int32_t capacity) override {
    int32_t n = 0;
    while (!end_of_data_ && n < capacity) {
      int32_t c = next();
      if (c == -1) break;
      if (c != '=') {
        out[n++] = static_cast<unsigned char>(c);
        continue;
      }
      int32_t value = escape();
      if (value >= 0) out[n++] = static_cast<unsigned char>(value);
    }
    return n;
  }

  // After '=': the decoded byte, or -1 for a soft line break (and at the end).
  int32_t escape() {
    for (;;) {
      int32_t first = next();
      if (first == -1 || first == '\n') return -1;
      if (first == '\r') {
        int32_t second = next();
        if (second == -1 || second == '\n') return -1;
        if (second == '=') continue;  // "=" CR "=": the next pair follows
        return second;
      }
      int32_t second = next();
      if (second == -1) return -1;
      return hex_value(first) << 4 | hex_value(second);
    }
  }

  int32_t next() {
    int32_t c = source_byte();
    if (c == -1) end_of_data_ = true;
    return c;
  }

  bool end_of_data_ = false;
};

}  // namespace

UrlPtr open_qp_url(UrlPtr source) {
  if (!source) return missing_source();
  return open_decoder<QuotedPrintableUrl>(std::move(source));
}
UrlPtr open_qp_url(URL& source) { return open_decoder<QuotedPrintableUrl>(source); }

}  // namespace melvanor::io
