// BinHex decoding stream over arbitrary text, with and without the resource fork.
#include <cstddef>
#include <cstdint>

#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool data_fork_only = (data[0] & 1) == 0;
  UrlPtr url =
      open_binhex_url(open_memory_url(data + 1, static_cast<int64_t>(size - 1), false), data_fork_only);
  unsigned char buffer[1024];
  int64_t total = 0;
  // Alternate single bytes and reads of changing sizes: the two paths refill apart.
  for (int64_t i = 0;; ++i) {
    int64_t chunk = i * 37 % 700 + 2;
    int64_t got = i % 3 == 0 ? (read_url_byte(*url) == -1 ? 0 : 1) : read_url(*url, buffer, chunk);
    if (got <= 0) break;
    total += got;
  }
  // Four characters give three bytes, and a run of two of them at most 255.
  if (total > static_cast<int64_t>(size) * 96 + 255 || tell_url(*url) != total) __builtin_trap();
  return 0;
}
