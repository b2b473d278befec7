// Decodes base64 text (RFC 2045 alphabet): line breaks are skipped, '=' ends the
// data, and any other character outside the alphabet counts as 0.
#include "io/DecoderUrl.h"

namespace melvanor::io {

namespace {

constexpr int32_t kBase64RefillSize = 255;

int32_t base64_value(int32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

class Base64Url final : public DecoderUrl {
 public:
  template <typename Source>
  explicit Base64Url(Source&& source)
      : DecoderUrl(kUrlBase64, std::forward<Source>(source), kBase64RefillSize) {}

 private:
  int32_t refill(unsigned char* out, int32_t capacity) override {
    int32_t n = 0;
    while (!end_of_data_ && n + 3 <= capacity) {
      uint32_t group = 0;
      int32_t count = 0;
      while (count < 4) {
        int32_t c = source_byte();
        if (c == -1 || c == '=') {
          end_of_data_ = true;
          break;
        }
        if (c == '\r' || c == '\n') continue;
        group = (group << 6) | static_cast<uint32_t>(base64_value(c));
        ++count;
      }
      // A group cut short by the end still yields its complete bytes.
      group <<= 6 * (4 - count);
      int32_t bytes = count == 4 ? 3 : (count * 6) / 8;
      for (int32_t i = 0; i < bytes; ++i) out[n++] = static_cast<unsigned char>(group >> (16 - 8 * i));
    }
    return n;
  }

  bool end_of_data_ = false;
};

}  // namespace

UrlPtr open_base64_url(UrlPtr source) {
  if (!source) return missing_source();
  return open_decoder<Base64Url>(std::move(source));
}
UrlPtr open_base64_url(URL& source) { return open_decoder<Base64Url>(source); }

}  // namespace melvanor::io
