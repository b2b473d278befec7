#include "output/SampleConversion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "common/OutputMode.h"

namespace melvanor::output {

namespace {

constexpr int32_t kShift16 = 13;
constexpr int32_t kShift8 = 21;
constexpr int32_t kStep8 = 1 << kShift8;
// Blocks converted through a small local array, so the compiler sees no overlap
// between the samples read and the bytes written (which trail them in the buffer).
constexpr int32_t kChunk = 256;
static_assert(kChunk % 2 == 0, "blocks hold whole stereo frames");

// G.711 mu-law with bias 0x84, on the 14-bit value.
constexpr uint8_t encode_ulaw(int32_t s) {
  int32_t v = s >> 2;
  int32_t mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  v = std::min(v, 8159) + (0x84 >> 2);
  int32_t segment = 0;
  while (segment < 8 && v > (0x40 << segment) - 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((segment << 4) | ((v >> (segment + 1)) & 0x0F)) ^ mask);
}

// G.711 A-law segment encoder; a negative value uses its plain magnitude.
constexpr uint8_t encode_alaw(int32_t s) {
  int32_t v = s;
  int32_t mask = 0xD5;
  if (v < 0) {
    v = -v;
    mask = 0x55;
  }
  int32_t segment = 0;
  while (segment < 8 && v > (0x100 << segment) - 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int32_t step = segment < 2 ? v >> 4 : v >> (segment + 3);
  return static_cast<uint8_t>(((segment << 4) | (step & 0x0F)) ^ mask);
}

using LawTable = std::array<uint8_t, 16384>;

// Indexed by (s >> 2) & 0x3FFF: the two lowest bits of s cleared.
template <uint8_t (*Encode)(int32_t)>
constexpr LawTable make_law_table() {
  LawTable table{};
  for (int32_t i = 0; i < 16384; ++i) table[i] = Encode(((i < 8192) ? i : i - 16384) * 4);
  return table;
}

constexpr LawTable kUlawTable = make_law_table<encode_ulaw>();
constexpr LawTable kAlawTable = make_law_table<encode_alaw>();
static_assert(kUlawTable[0] == 0xFF && kUlawTable[8191] == 0x80 && kUlawTable[8192] == 0x00);
static_assert(kAlawTable[0] == 0xD5 && kAlawTable[8191] == 0xAA && kAlawTable[8192] == 0x2A);

inline int32_t sample16(int32_t x) { return std::clamp(x >> kShift16, -32768, 32767); }

// Runs `convert` (in, out, count) over blocks of the buffer through a local array and
// copies each block's result to the front of the buffer. The results of a block land
// on samples already read, and the compiler sees no overlap inside a loop.
template <typename T, typename Convert>
void convert_blocks(int32_t* buffer, int32_t n, Convert convert) {
  auto* out = reinterpret_cast<unsigned char*>(buffer);
  T chunk[kChunk];
  for (int32_t base = 0; base < n; base += kChunk) {
    const int32_t count = std::min(kChunk, n - base);
    if (count == kChunk)
      convert(buffer + base, chunk, kChunk);  // a fixed count the compiler vectorises
    else
      convert(buffer + base, chunk, count);
    std::memcpy(out + sizeof(T) * static_cast<size_t>(base), chunk, sizeof(T) * static_cast<size_t>(count));
  }
}

// The 16-bit forms: Flip is XORed into the value, Swap stores the high byte first.
template <uint16_t Flip, bool Swap>
void convert16(int32_t* buffer, int32_t n) {
  convert_blocks<uint16_t>(buffer, n, [](const int32_t* in, uint16_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      uint16_t v = static_cast<uint16_t>(sample16(in[i])) ^ Flip;
      if constexpr (Swap == (std::endian::native == std::endian::little))
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
      out[i] = v;
    }
  });
}

void convert_law(int32_t* buffer, int32_t n, const LawTable& table) {
  convert_blocks<uint8_t>(buffer, n, [&table](const int32_t* in, uint8_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = table[(sample16(in[i]) >> 2) & 0x3FFF];
  });
}

void convert8_plain(int32_t* buffer, int32_t n, uint8_t flip) {
  convert_blocks<uint8_t>(buffer, n, [flip](const int32_t* in, uint8_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<uint8_t>(std::clamp(in[i] >> kShift8, -128, 127)) ^ flip;
  });
}

// One channel's error history kept in locals for a block.
struct History {
  int64_t e1, e2, e3, e4;
};

// Noise-shaped 8-bit output: y = x + c1 e1 + ... + c4 e4 in 64 bits. The stored error is
// limited to one 8-bit step: without clipping it stays inside that step anyway, and while
// the output clips the excess cannot be fed back without driving the loop into full-scale
// swings.
inline uint8_t shape(int32_t x, History& h, const std::array<int64_t, 4>& c) {
  const int64_t y = x + c[0] * h.e1 + c[1] * h.e2 + c[2] * h.e3 + c[3] * h.e4;
  const int64_t q = std::clamp<int64_t>(y >> kShift8, -128, 127);
  h.e4 = h.e3;
  h.e3 = h.e2;
  h.e2 = h.e1;
  h.e1 = std::clamp<int64_t>(y - q * kStep8, -kStep8, kStep8);
  return static_cast<uint8_t>(static_cast<int8_t>(q));
}

void convert8_shaped(int32_t* buffer, int32_t n, int32_t channels, uint8_t flip) {
  NoiseShaping& ns = noise_shaping();
  const std::array<int64_t, 4> c = {ns.coefficients[0], ns.coefficients[1], ns.coefficients[2],
                                    ns.coefficients[3]};
  History h[2];
  for (int32_t k = 0; k < 2; ++k) {
    h[k] = {ns.errors[k][0], ns.errors[k][1], ns.errors[k][2], ns.errors[k][3]};
  }
  // Blocks hold whole frames (kChunk is even), so left and right keep their places.
  convert_blocks<uint8_t>(buffer, n, [&](const int32_t* in, uint8_t* out, int32_t count) {
    if (channels == 1) {
      for (int32_t i = 0; i < count; ++i) out[i] = shape(in[i], h[0], c) ^ flip;
      return;
    }
    int32_t i = 0;
    for (; i + 1 < count; i += 2) {
      out[i] = shape(in[i], h[0], c) ^ flip;
      out[i + 1] = shape(in[i + 1], h[1], c) ^ flip;
    }
    if (i < count) out[i] = shape(in[i], h[0], c) ^ flip;
  });
  for (int32_t k = 0; k < 2; ++k) {
    ns.errors[k] = {static_cast<int32_t>(h[k].e1), static_cast<int32_t>(h[k].e2),
                    static_cast<int32_t>(h[k].e3), static_cast<int32_t>(h[k].e4)};
  }
}

void convert8(int32_t* buffer, int32_t n, int32_t channels, uint8_t flip) {
  if (noise_shaping().degree == 0)
    convert8_plain(buffer, n, flip);
  else
    convert8_shaped(buffer, n, channels, flip);
}

int32_t current_channels() {
  const common::OutputMode* mode = common::current_output_or_null();
  return mode != nullptr && (mode->encoding & common::ENC_MONO) ? 1 : 2;
}

}  // namespace

NoiseShaping& noise_shaping() {
  static NoiseShaping state;
  return state;
}

void set_noise_shaping_degree(int32_t degree) {
  // The error-feedback filters (1 - z^-1)^degree.
  static constexpr std::array<std::array<int32_t, 4>, 5> kCoefficients = {{
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {2, -1, 0, 0},
      {3, -3, 1, 0},
      {4, -6, 4, -1},
  }};
  NoiseShaping& ns = noise_shaping();
  ns.degree = std::clamp(degree, 0, 4);
  ns.coefficients = kCoefficients[ns.degree];
}

void to_s8(int32_t* buffer, int32_t n, int32_t channels) { convert8(buffer, n, channels, 0x00); }
void to_u8(int32_t* buffer, int32_t n, int32_t channels) { convert8(buffer, n, channels, 0x80); }
void to_s8(int32_t* buffer, int32_t n) { to_s8(buffer, n, current_channels()); }
void to_u8(int32_t* buffer, int32_t n) { to_u8(buffer, n, current_channels()); }
void to_s16(int32_t* buffer, int32_t n) { convert16<0x0000, false>(buffer, n); }
void to_u16(int32_t* buffer, int32_t n) { convert16<0x8000, false>(buffer, n); }
void to_s16_swapped(int32_t* buffer, int32_t n) { convert16<0x0000, true>(buffer, n); }
void to_u16_swapped(int32_t* buffer, int32_t n) { convert16<0x8000, true>(buffer, n); }
void to_ulaw(int32_t* buffer, int32_t n) { convert_law(buffer, n, kUlawTable); }
void to_alaw(int32_t* buffer, int32_t n) { convert_law(buffer, n, kAlawTable); }

size_t convert_samples(int32_t* buffer, int32_t n, int32_t encoding, int32_t channels) {
  const auto count = static_cast<size_t>(n);
  if (encoding & common::ENC_ULAW) {
    to_ulaw(buffer, n);
    return count;
  }
  if (encoding & common::ENC_ALAW) {
    to_alaw(buffer, n);
    return count;
  }
  const bool is_signed = (encoding & common::ENC_SIGNED) != 0;
  if (!(encoding & common::ENC_16BIT)) {
    if (is_signed)
      to_s8(buffer, n, channels);
    else
      to_u8(buffer, n, channels);
    return count;
  }
  if (encoding & common::ENC_BYTESWAP) {
    if (is_signed)
      to_s16_swapped(buffer, n);
    else
      to_u16_swapped(buffer, n);
  } else {
    if (is_signed)
      to_s16(buffer, n);
    else
      to_u16(buffer, n);
  }
  return 2 * count;
}

uint8_t ulaw_code(int32_t sample16) { return kUlawTable[(sample16 >> 2) & 0x3FFF]; }
uint8_t alaw_code(int32_t sample16) { return kAlawTable[(sample16 >> 2) & 0x3FFF]; }

}  // namespace melvanor::output
