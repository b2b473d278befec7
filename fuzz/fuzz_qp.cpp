// Quoted-printable decoding stream over arbitrary text.
#include <cstddef>
#include <cstdint>

#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UrlPtr url = open_qp_url(open_memory_url(data, static_cast<int64_t>(size), false));
  unsigned char buffer[1024];
  int64_t total = 0;
  // Alternate single bytes and reads of growing sizes: the two paths refill apart.
  for (int64_t i = 0;; ++i) {
    int64_t chunk = i * 37 % 700 + 2;
    int64_t got = i % 3 == 0 ? (read_url_byte(*url) == -1 ? 0 : 1) : read_url(*url, buffer, chunk);
    if (got <= 0) break;
    total += got;
  }
  // Decoding never lengthens the text.
  if (total > static_cast<int64_t>(size) || tell_url(*url) != total) __builtin_trap();
  return 0;
}
