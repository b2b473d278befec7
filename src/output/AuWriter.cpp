/*
 * Writes Sun audio files: open settles the encoding and writes the header with the data length
 * unknown, convert makes the sample bytes, and patch_header puts the final length at byte 8.
 */
#include "output/AuWriter.h"

#include <cstring>
#include <vector>

#include "output/SampleConversion.h"

namespace melvanor::output {

using namespace common;

int32_t AuWriter::open() {
  encoding &= ~ENC_BYTESWAP;
  // Mu-law and A-law samples take one byte each, so the 16-bit flag must go.
  if (encoding & (ENC_ULAW | ENC_ALAW)) encoding &= ~ENC_16BIT;
  encoding |= ENC_SIGNED;
  if (!open_file()) return -1;

  const size_t annotation = writing_to_stdout() ? 0 : file_name.size();
  // Mu-law wins when both companding flags are set.
  const uint32_t code = (encoding & ENC_ULAW)    ? 1
                        : (encoding & ENC_ALAW)  ? 27
                        : (encoding & ENC_16BIT) ? 3
                                                 : 2;
  std::vector<unsigned char> h(kFixedHeaderSize + annotation);
  std::memcpy(h.data(), ".snd", 4);
  // Where the samples start: a nine-character file name gives 33, and standard output, which gets
  // no annotation, gives 24.
  put_be32(&h[4], static_cast<uint32_t>(kFixedHeaderSize + annotation));
  put_be32(&h[8], 0xFFFFFFFFu);
  put_be32(&h[12], code);
  put_be32(&h[16], static_cast<uint32_t>(rate));
  put_be32(&h[20], static_cast<uint32_t>(channels()));
  if (annotation != 0) std::memcpy(&h[kFixedHeaderSize], file_name.data(), annotation);
  return write_header(h.data(), h.size());
}

size_t AuWriter::convert(int32_t* buffer, int32_t samples) {
  return convert_samples(buffer, samples, encoding | ENC_BYTESWAP, channels());  // big-endian
}

void AuWriter::patch_header() { patch_field(8, length_field(data_bytes_), true); }

AuWriter& au_writer() {
  static AuWriter mode;
  return mode;
}

}  // namespace melvanor::output
