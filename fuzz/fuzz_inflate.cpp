// Raw Deflate stream over arbitrary bytes, with a compressed size from the first byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;  // broken data is the rule here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // 255: no limit; otherwise a limit of that many bytes or of all the data.
  int64_t limit = data[0] == 255 ? -1 : data[0] < 128 ? data[0] : static_cast<int64_t>(size - 1);
  UrlPtr source = open_memory_url(data + 1, static_cast<int64_t>(size - 1), false);
  int64_t total = 0;
  {
    UrlPtr url = open_inflate_url(*source, limit);
    if (!url) __builtin_trap();
    static unsigned char buffer[70000];
    // Single bytes, small reads through the private buffer and large ones in place.
    total = melvanor::fuzzing::read_alternating(*url, buffer, 7919, 69999);
    if (tell_url(*url) != total) __builtin_trap();
  }
  // Deflate expands 1032 times at most, and never reads past the compressed size.
  if (total > static_cast<int64_t>(size) * 1032 + 1024) __builtin_trap();
  if (limit >= 0 && source->bytes_read > limit) __builtin_trap();
  return 0;
}
