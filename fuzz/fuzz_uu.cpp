// uudecoding stream over arbitrary text.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UrlPtr url = open_uu_url(open_memory_url(data, static_cast<int64_t>(size), false));
  unsigned char buffer[1024];
  const int64_t total = melvanor::fuzzing::read_alternating(*url, buffer, 37, 700);
  // A line of two characters (count and line feed) gives 63 bytes at most.
  if (total > static_cast<int64_t>(size) * 32 + 63 || tell_url(*url) != total) __builtin_trap();
  return 0;
}
