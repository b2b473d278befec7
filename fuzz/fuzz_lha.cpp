// The lha lister over arbitrary bytes, in place and from a forward-only stream, and
// every member it lists read to its end.
#include <cstddef>
#include <cstdint>

#include "ArchiveFuzzSupport.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;  // broken data is the rule here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  melvanor::fuzzing::fuzz_container(kArchiveLha, data, size);
  return 0;
}
