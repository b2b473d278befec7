// The Implode decoder over arbitrary bytes: the first byte chooses the variant (low two
// bits) and whether the uncompressed size is known (the next two bytes) or not.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "io/MemberDecoders.h"
#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t variant = data[0] & 3;
  const int64_t known = (data[0] & 4) != 0 ? data[1] | data[2] << 8 : -1;
  UrlPtr source = open_memory_url(data + 3, static_cast<int64_t>(size - 3), false);
  UrlPtr url = open_implode_url(*source, variant, static_cast<int64_t>(size - 3), known);
  static unsigned char buffer[10000];
  const int64_t total = melvanor::fuzzing::read_alternating(*url, buffer, 4099, 9999);
  if (tell_url(*url) != total || (known >= 0 && total > known)) __builtin_trap();
  // Each bit gives at most one copy of 321 bytes.
  if (total > static_cast<int64_t>(size) * 8 * 321) __builtin_trap();
  return 0;
}
