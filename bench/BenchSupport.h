#pragma once
// Shared by the benchmark programs: the pieces of the Standard MIDI Files they generate
// (big-endian and variable-length numbers, a track of events at absolute ticks, the
// header and track chunks), writing a generated file, and an interface that drops
// every message unformatted, so that messages cost nothing.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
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

// A track's data: events at absolute ticks, each written after its delta time.
struct TrackData {
  std::vector<uint8_t> data;
  uint32_t now = 0;
  void event(uint32_t tick, std::initializer_list<uint8_t> bytes) {
    put_vlq(data, tick - now);
    now = tick;
    data.insert(data.end(), bytes);
  }
};

// The header chunk of a Standard MIDI File.
inline std::vector<uint8_t> smf_header(uint32_t format, uint32_t tracks, uint32_t division) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  put_be32(out, 6);
  put_be16(out, format);
  put_be16(out, tracks);
  put_be16(out, division);
  return out;
}

// Appends a track chunk of the data.
inline void put_track(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  put_be32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Writes the bytes as the file `path`; false, with the reason on standard error, when
// that failed.
inline bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::perror(path);
  return ok;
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
