#pragma once
// Shared by the io tests: a scratch directory removed afterwards, and reading a
// stream to its end.
#include <cstdint>
#include <string>

#include "io/Url.h"
#include "support/TempDir.h"

namespace melvanor::testing {

// Everything the stream delivers, read in chunks of `chunk` bytes.
inline std::string read_all(io::URL& url, int64_t chunk = 4096) {
  std::string out;
  std::string buffer(static_cast<size_t>(chunk), '\0');
  int64_t got;
  while ((got = io::read_url(url, buffer.data(), chunk)) > 0)
    out.append(buffer.data(), static_cast<size_t>(got));
  return out;
}

// Everything the stream delivers, byte by byte.
inline std::string read_all_bytes(io::URL& url) {
  std::string out;
  for (int32_t c; (c = io::read_url_byte(url)) != -1;) out += static_cast<char>(c);
  return out;
}

}  // namespace melvanor::testing
