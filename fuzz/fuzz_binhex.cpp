// BinHex decoding stream over arbitrary text, with and without the resource fork.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool data_fork_only = (data[0] & 1) == 0;
  UrlPtr url =
      open_binhex_url(open_memory_url(data + 1, static_cast<int64_t>(size - 1), false), data_fork_only);
  unsigned char buffer[1024];
  const int64_t total = melvanor::fuzzing::read_alternating(*url, buffer, 37, 700);
  // Four characters give three bytes, and a run of two of them at most 255.
  if (total > static_cast<int64_t>(size) * 96 + 255 || tell_url(*url) != total) __builtin_trap();
  return 0;
}
