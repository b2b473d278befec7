#include "output/RawWriter.h"

#include "output/SampleConversion.h"

namespace melvanor::output {

using namespace platform;

int32_t RawWriter::open() {
  if (encoding & (ENC_ULAW | ENC_ALAW)) encoding &= ~ENC_16BIT;
  if (!(encoding & ENC_16BIT)) encoding &= ~ENC_BYTESWAP;
  return open_file() ? 0 : -1;
}

size_t RawWriter::convert(int32_t* buffer, int32_t samples) {
  const auto n = static_cast<size_t>(samples);
  if (encoding & ENC_ULAW) {
    to_ulaw(buffer, samples);
    return n;
  }
  if (encoding & ENC_ALAW) {
    to_alaw(buffer, samples);
    return n;
  }
  const bool is_signed = (encoding & ENC_SIGNED) != 0;
  if (!(encoding & ENC_16BIT)) {
    if (is_signed)
      to_s8(buffer, samples, channels());
    else
      to_u8(buffer, samples, channels());
    return n;
  }
  if (encoding & ENC_BYTESWAP) {
    if (is_signed)
      to_s16_swapped(buffer, samples);
    else
      to_u16_swapped(buffer, samples);
  } else {
    if (is_signed)
      to_s16(buffer, samples);
    else
      to_u16(buffer, samples);
  }
  return 2 * n;
}

RawWriter& raw_writer() {
  static RawWriter mode;
  return mode;
}

}  // namespace melvanor::output
