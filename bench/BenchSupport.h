#pragma once
// Shared by the benchmark programs: big-endian and variable-length numbers for the
// songs they write, and an interface that drops every message unformatted, so that
// messages cost nothing.
#include <cstdint>
#include <vector>

#include "common/InterfaceMode.h"

namespace melvanor::bench {

inline void put_be16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A Standard MIDI File variable-length quantity: 7 bits a byte, most significant first.
inline void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(bytes[--n] | 0x80);
  out.push_back(bytes[0]);
}

class SilentInterface : public common::InterfaceMode {
 public:
  SilentInterface() : InterfaceMode("silent", 'S') {}
  int32_t open(int32_t, int32_t) override { return 0; }
  int32_t close() override { return 0; }
  void play_list(int32_t, char**) override {}
  int32_t read(int32_t&) override { return 0; }
  int32_t vmessage(common::MessageKind, common::MessageLevel, const char*, va_list) override { return 0; }
};

}  // namespace melvanor::bench
