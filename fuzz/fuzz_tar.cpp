// The tar lister (gzip-compressed when the first byte is odd) over arbitrary bytes,
// in place and from a forward-only stream, and every member it lists read to its end.
#include <cstddef>
#include <cstdint>

#include "ArchiveFuzzSupport.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;  // broken data is the rule here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  melvanor::fuzzing::fuzz_container(data[0] % 2 == 0 ? kArchiveTar : kArchiveTarGz, data + 1, size - 1);
  return 0;
}
