#pragma once
// The published mappings the text converter is built on: Shift_JIS arithmetic, the
// JIS X 0201 katakana in JIS X 0208, and JIS X 0208 to Unicode.
#include <array>
#include <cstdint>

namespace melvanor::text {

struct JisPair {
  uint8_t first;
  uint8_t second;
};

inline bool is_jis_byte(uint32_t b) { return b >= 0x21 && b <= 0x7E; }

// Shift_JIS lead and trail bytes of a JIS X 0208 pair (both bytes 0x21..0x7E).
constexpr JisPair jis_to_sjis(uint8_t j1, uint8_t j2) {
  uint32_t s1 = ((j1 - 0x21u) >> 1) + 0x81u;
  if (s1 > 0x9F) s1 += 0x40;
  uint32_t s2;
  if (j1 & 1) {
    s2 = j2 + 0x1Fu;
    if (s2 >= 0x7F) ++s2;
  } else {
    s2 = j2 + 0x7Eu;
  }
  return {static_cast<uint8_t>(s1), static_cast<uint8_t>(s2)};
}

// The JIS pair of a Shift_JIS lead (0x81..0x9F, 0xE0..0xFC) and trail (0x40..0x7E,
// 0x80..0xFC); leads above 0xEF give a first byte beyond 0x7E, which callers reject.
constexpr JisPair sjis_to_jis(uint8_t s1, uint8_t s2) {
  uint32_t lead = s1 >= 0xE0 ? s1 - 0x40u : s1;
  uint32_t j1 = (lead - 0x81u) * 2 + 0x21u;
  uint32_t j2;
  if (s2 >= 0x9F) {
    ++j1;
    j2 = s2 - 0x7Eu;
  } else {
    j2 = s2 - (s2 >= 0x80 ? 0x20u : 0x1Fu);
  }
  return {static_cast<uint8_t>(j1), static_cast<uint8_t>(j2)};
}

inline bool is_sjis_lead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_sjis_trail(uint32_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Full-width JIS X 0208 code (first << 8 | second) of half-width katakana 0xA0..0xDF
// (0xA0, which JIS X 0201 leaves empty, becomes the ideographic space).
constexpr std::array<uint16_t, 64> kWideKana = {
    0x2121, 0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521,  // A0..A7
    0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543,  // A8..AF
    0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D,  // B0..B7
    0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D,  // B8..BF
    0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,  // C0..C7
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E,  // C8..CF
    0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,  // D0..D7
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,  // D8..DF
};

constexpr uint8_t kVoicedMark = 0xDE;
constexpr uint8_t kSemiVoicedMark = 0xDF;

// The one full-width character of half-width kana + voiced (0xDE) or semi-voiced (0xDF)
// mark, or 0 when the pair has none.
constexpr uint16_t combine_kana_mark(uint8_t kana, uint8_t mark) {
  if (kana == 0xB3) return mark == kVoicedMark ? 0x2574 : 0;  // u -> vu
  if ((kana >= 0xB6 && kana <= 0xC4)) return mark == kVoicedMark ? kWideKana[kana - 0xA0] + 1 : 0;
  if (kana >= 0xCA && kana <= 0xCE)  // ha-row: ba, pa
    return static_cast<uint16_t>(kWideKana[kana - 0xA0] + (mark == kVoicedMark ? 1 : 2));
  return 0;
}

// Unicode code point of a JIS X 0208 pair, 0 for an empty cell. The table is built by
// the first call (through the system's iconv: EUC-JP, with the vendor rows of CP932 for
// cells it leaves empty).
uint32_t jis_to_unicode(uint8_t j1, uint8_t j2);

}  // namespace melvanor::text
