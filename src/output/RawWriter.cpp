/*
 * Makes the encoding flags consistent before opening the file; clearing ENC_16BIT first makes law
 * output drop byte swapping too.
 */
#include "output/RawWriter.h"

namespace melvanor::output {

using namespace common;

int32_t RawWriter::open() {
  if (encoding & (ENC_ULAW | ENC_ALAW)) encoding &= ~ENC_16BIT;
  if (!(encoding & ENC_16BIT)) encoding &= ~ENC_BYTESWAP;
  return open_file() ? 0 : -1;
}

RawWriter& raw_writer() {
  static RawWriter mode;
  return mode;
}

}  // namespace melvanor::output
