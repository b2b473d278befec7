#pragma once
// Conversion of the engine's 32-bit mix samples into the output formats, in place: the
// converted samples are written from the start of the same buffer (output width never
// exceeds 4 bytes). n counts samples (frames x channels).
//
// 16-bit samples are the mix value >> 13 and 8-bit ones the mix value >> 21, limited to
// their range; mu-law and A-law encode the 16-bit value at 14-bit resolution.
#include <array>
#include <cstddef>
#include <cstdint>

namespace melvanor::output {

// Error-feedback noise shaping of 8-bit output (process-wide, never reset): the last
// four quantisation errors of each channel, most recent first.
struct NoiseShaping {
  int32_t degree = 0;  // 0 = off
  std::array<int32_t, 4> coefficients{};
  std::array<std::array<int32_t, 4>, 2> errors{};  // [left, right][e1..e4]
};
NoiseShaping& noise_shaping();
// Sets the degree (0..4) and its coefficients; the error histories stay.
void set_noise_shaping_degree(int32_t degree);

void to_s8(int32_t* buffer, int32_t n);
void to_u8(int32_t* buffer, int32_t n);
void to_s16(int32_t* buffer, int32_t n);
void to_u16(int32_t* buffer, int32_t n);
void to_s16_swapped(int32_t* buffer, int32_t n);
void to_u16_swapped(int32_t* buffer, int32_t n);
void to_ulaw(int32_t* buffer, int32_t n);
void to_alaw(int32_t* buffer, int32_t n);

// The 8-bit forms with the channel count given (to_s8 and to_u8 take it from the
// current output mode: mono shapes every sample with the left history).
void to_s8(int32_t* buffer, int32_t n, int32_t channels);
void to_u8(int32_t* buffer, int32_t n, int32_t channels);

// Converts n samples in place into the form the encoding flags name: mu-law or A-law,
// else 16 or 8 bits, signed or unsigned; ENC_BYTESWAP puts the high byte of 16-bit
// samples first. Returns the bytes written to the buffer.
size_t convert_samples(int32_t* buffer, int32_t n, int32_t encoding, int32_t channels);

// The G.711 code of a 16-bit value (its two lowest bits ignored).
uint8_t ulaw_code(int32_t sample16);
uint8_t alaw_code(int32_t sample16);

}  // namespace melvanor::output
