/*
 * Writes the 44-byte WAVE header in two stages. open() first forces the flags into a form the
 * header can describe, then opens the file and writes the header with all-ones lengths.
 * patch_header() later overwrites both lengths from the count of data bytes.
 */
#include "output/WavWriter.h"

#include <cstring>

namespace melvanor::output {

using namespace common;

int32_t WavWriter::open() {
  encoding &= ~ENC_BYTESWAP;
  if (encoding & (ENC_ULAW | ENC_ALAW)) encoding &= ~ENC_16BIT;
  if (encoding & ENC_16BIT)
    encoding |= ENC_SIGNED;
  else if (!(encoding & (ENC_ULAW | ENC_ALAW)))
    encoding &= ~ENC_SIGNED;  // 8-bit linear WAVE is unsigned
  if (!open_file()) return -1;

  const uint32_t ch = static_cast<uint32_t>(channels());
  const bool wide = (encoding & ENC_16BIT) != 0;
  const uint32_t format = (encoding & ENC_ULAW) ? 7 : (encoding & ENC_ALAW) ? 6 : 1;
  // Bytes per frame: 16-bit stereo gives 4, 8-bit or law mono 1, the other two combinations 2.
  const uint32_t block_align = !wide && ch == 1 ? 1 : wide && ch == 2 ? 4 : 2;
  unsigned char h[kHeaderSize];
  std::memcpy(h, "RIFF", 4);
  put_le32(h + 4, 0xFFFFFFFFu);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, format);
  put_le16(h + 22, ch);
  put_le32(h + 24, static_cast<uint32_t>(rate));
  put_le32(h + 28, static_cast<uint32_t>(rate) * ch * (wide ? 2 : 1));
  put_le16(h + 32, block_align);
  put_le16(h + 34, wide ? 16 : 8);
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, 0xFFFFFFFFu);
  return write_header(h, sizeof h);
}

void WavWriter::patch_header() {
  // The RIFF length leaves out its first 8 bytes, hence 44 - 8 = 36 added to the data.
  patch_field(4, length_field(data_bytes_, 36), false);
  patch_field(40, length_field(data_bytes_), false);
}

WavWriter& wav_writer() {
  static WavWriter mode;
  return mode;
}

}  // namespace melvanor::output
