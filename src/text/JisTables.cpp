/*
 * Maps JIS X 0208 pairs to Unicode through a table of 94 x 94 cells. The first lookup with valid
 * bytes fills it under std::call_once, asking EUC-JP for each cell and CP932 where that gives 0;
 * later lookups only index it. A cell that neither converter can supply stays 0.
 */
#include "text/JisTables.h"

#include <iconv.h>

#include <mutex>

namespace melvanor::text {

namespace {

constexpr int kCells = 94 * 94;
std::array<uint16_t, kCells> g_unicode{};
std::once_flag g_unicode_built;

// One character through an open converter; 0 when it has no BMP mapping outside the
// private use area.
uint32_t convert_one(iconv_t cd, const unsigned char* bytes, size_t length) {
  char in[2] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1])};
  unsigned char out[8];
  char* in_pointer = in;
  char* out_pointer = reinterpret_cast<char*>(out);
  size_t in_left = length;
  size_t out_left = sizeof out;
  // Returns the converter to its initial state, so a failed cell cannot affect the next one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Exactly four output bytes means one UTF-32 code; a pair that yields several is rejected.
  if (iconv(cd, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0 || sizeof out - out_left != 4)
    return 0;
  uint32_t code = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
  if (code > 0xFFFF || (code >= 0xE000 && code <= 0xF8FF)) return 0;
  return code;
}

void build_unicode_table() {
  iconv_t euc = iconv_open("UTF-32LE", "EUC-JP");
  iconv_t cp932 = iconv_open("UTF-32LE", "CP932");
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      uint32_t code = 0;
      if (euc != reinterpret_cast<iconv_t>(-1)) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(j1 | 0x80),
                                        static_cast<unsigned char>(j2 | 0x80)};
        code = convert_one(euc, bytes, 2);
      }
      if (code == 0 && cp932 != reinterpret_cast<iconv_t>(-1)) {
        JisPair s = jis_to_sjis(static_cast<uint8_t>(j1), static_cast<uint8_t>(j2));
        const unsigned char bytes[2] = {s.first, s.second};
        code = convert_one(cp932, bytes, 2);
      }
      // Pair 0x30 0x21 lands at 15 * 94 + 0 = 1410. convert_one() gives at most 0xFFFF, so the
      // cast loses nothing.
      g_unicode[(j1 - 0x21) * 94 + (j2 - 0x21)] = static_cast<uint16_t>(code);
    }
  }
  if (euc != reinterpret_cast<iconv_t>(-1)) iconv_close(euc);
  if (cp932 != reinterpret_cast<iconv_t>(-1)) iconv_close(cp932);
}

}  // namespace

uint32_t jis_to_unicode(uint8_t j1, uint8_t j2) {
  if (!is_jis_byte(j1) || !is_jis_byte(j2)) return 0;
  std::call_once(g_unicode_built, build_unicode_table);
  return g_unicode[(j1 - 0x21) * 94 + (j2 - 0x21)];
}

}  // namespace melvanor::text
