#pragma once
// Shared by the fuzz targets: an interface that formats every message it is given and
// shows none, and reading a stream to its end through both of its read paths.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/InterfaceMode.h"
#include "io/Url.h"

namespace melvanor::fuzzing {

class SilentInterface : public common::InterfaceMode {
 public:
  explicit SilentInterface(int32_t level) : InterfaceMode("silent fuzz interface", 'z') { verbosity = level; }
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return common::CmdNone; }
  int32_t vmessage(common::MessageKind, common::MessageLevel, const char* format, va_list args) override {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);  // the formats are exercised too
    return 0;
  }
};

// Reads the stream to its end, alternating single bytes with reads of changing sizes
// (i * step % range + 2 bytes; `buffer` holds range + 1), so that the two paths refill
// apart. The bytes read.
inline int64_t read_alternating(io::URL& url, unsigned char* buffer, int64_t step, int64_t range) {
  int64_t total = 0;
  for (int64_t i = 0;; ++i) {
    const int64_t chunk = i * step % range + 2;
    const int64_t got = i % 3 == 0 ? (io::read_url_byte(url) == -1 ? 0 : 1) : io::read_url(url, buffer, chunk);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

}  // namespace melvanor::fuzzing
