// The gzip header check over arbitrary bytes, then the Deflate data after it, as
// opening a ".gz" file does.
#include <cstddef>
#include <cstdint>

#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;  // broken data is the rule here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UrlPtr url = open_memory_url(data, static_cast<int64_t>(size), false);
  int64_t result = gzip_header_length(*url);
  if (result != 4 && result != -1) __builtin_trap();
  if (tell_url(*url) > static_cast<int64_t>(size)) __builtin_trap();
  if (result == 4) {
    UrlPtr inflated = open_inflate_url(std::move(url), -1);
    unsigned char buffer[8192];
    while (read_url(*inflated, buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
