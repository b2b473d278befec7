// The LHA methods over arbitrary bytes: the first byte chooses the method (-lh1-,
// -lh4-, -lh5-, -lzs-, -lz5-, -lh6-), the next two the uncompressed size.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "io/Archive.h"
#include "io/MemberDecoders.h"
#include "io/Url.h"

using namespace melvanor::io;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  decompressor_messages = nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr int32_t kMethods[] = {kMethodLh0 + 1, kMethodLh0 + 4, kMethodLh0 + 5,
                                         kMethodLh0 + 6, kMethodLh0 + 7, kMethodLh0 + 10};
  const int32_t method = kMethods[data[0] % 6];
  const int64_t original = data[1] | data[2] << 8;
  UrlPtr source = open_memory_url(data + 3, static_cast<int64_t>(size - 3), false);
  UrlPtr url = open_lha_url(*source, method, static_cast<int64_t>(size - 3), original);
  if (!url) __builtin_trap();  // every one of these methods has a decoder
  static unsigned char buffer[5000];
  const int64_t total = melvanor::fuzzing::read_alternating(*url, buffer, 1021, 4999);
  if (tell_url(*url) != total || total > original) __builtin_trap();
  if (source->bytes_read > static_cast<int64_t>(size - 3)) __builtin_trap();
  return 0;
}
