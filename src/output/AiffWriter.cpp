/*
 * Writes AIFF files: open settles the encoding and writes a header whose three lengths are still
 * unknown, convert produces the sample bytes, and patch_header fills in the lengths from
 * data_bytes_. The encoding must be settled before the header is built, because the bit depth
 * stored there has to match what convert produces.
 */
#include "output/AiffWriter.h"

#include <bit>
#include <cstring>

#include "output/SampleConversion.h"

namespace melvanor::output {

using namespace common;

std::array<unsigned char, 10> extended_rate(uint32_t rate) {
  std::array<unsigned char, 10> out{};
  // Zero has no leading 1 bit, and the shift below would be 64.
  if (rate == 0) return out;
  // For 44100 the exponent is 15, so the first two bytes are 0x400E and the significand starts
  // with 0xAC44.
  const int exponent = std::bit_width(rate) - 1;
  const uint32_t biased = 16383u + static_cast<uint32_t>(exponent);
  const uint64_t significand = static_cast<uint64_t>(rate) << (63 - exponent);  // explicit 1
  put_be16(out.data(), biased);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(significand >> (56 - 8 * i));
  return out;
}

int32_t AiffWriter::open() {
  encoding &= ~(ENC_BYTESWAP | ENC_ULAW | ENC_ALAW);
  encoding |= ENC_SIGNED;
  if (!open_file()) return -1;

  unsigned char h[kHeaderSize];
  std::memcpy(h, "FORM", 4);
  put_be32(h + 4, 0xFFFFFFFFu);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  put_be32(h + 16, 18);
  put_be16(h + 20, static_cast<uint32_t>(channels()));
  put_be32(h + 22, 0xFFFFFFFFu);
  put_be16(h + 26, (encoding & ENC_16BIT) ? 16 : 8);
  const auto rate_bytes = extended_rate(static_cast<uint32_t>(rate));
  std::memcpy(h + 28, rate_bytes.data(), rate_bytes.size());
  std::memcpy(h + 38, "SSND", 4);
  put_be32(h + 42, 0xFFFFFFFFu);
  put_be32(h + 46, 0);
  put_be32(h + 50, 0);
  return write_header(h, sizeof h);
}

size_t AiffWriter::convert(int32_t* buffer, int32_t samples) {
  return convert_samples(buffer, samples, encoding | ENC_BYTESWAP, channels());  // big-endian
}

void AiffWriter::patch_header() {
  const uint64_t frame_bytes = static_cast<uint64_t>(channels()) * ((encoding & ENC_16BIT) ? 2 : 1);
  // 46 is the header after FORM's own 8 bytes; the 8 below covers SSND's offset and block size.
  // 176400 bytes of 16-bit stereo make 44100 frames.
  patch_field(4, length_field(data_bytes_, 46), true);
  patch_field(22, length_field(data_bytes_ / frame_bytes), true);
  patch_field(42, length_field(data_bytes_, 8), true);
}

AiffWriter& aiff_writer() {
  static AiffWriter mode;
  return mode;
}

}  // namespace melvanor::output
