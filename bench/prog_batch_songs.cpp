// Writes the collection of bench/batch_speedup.sh: `count` General MIDI songs of
// different lengths (20 to 80 s), programs and densities (4 to 24 voices), into a
// folder with a subfolder per ten songs, and their list (one path a line) on standard
// output. The songs are the same on every run.
//
//   prog_batch_songs DIR [count, default 200]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using melvanor::bench::smf_header;
using melvanor::bench::TrackData;

constexpr uint32_t kDivision = 480;  // ticks per quarter note at 120 bpm

std::vector<uint8_t> song(int index) {
  const int seconds = 20 + (index * 37) % 61;
  const int channels = 2 + index % 6;  // melodic channels, 2 to 7
  const int per_channel = 2 + index % 3;
  TrackData t;
  t.event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
  for (int c = 0; c < channels; ++c) {
    t.event(0, {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>((index * 11 + c * 17) % 100)});
    t.event(0, {static_cast<uint8_t>(0xB0 | c), 10, static_cast<uint8_t>(16 * c)});
  }
  const int beats = seconds * 2;
  for (int beat = 0; beat < beats; ++beat) {
    const uint32_t on = static_cast<uint32_t>(beat) * kDivision;
    const uint32_t off = on + kDivision - 60;
    const int root = 48 + (beat * 5 + index) % 12;
    for (int c = 0; c < channels; ++c) {
      for (int k = 0; k < per_channel; ++k) {
        t.event(on, {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(root + 7 * k + 12 * (c % 3)), 90});
      }
    }
    t.event(on, {0x99, static_cast<uint8_t>(beat % 2 ? 38 : 36), 100});
    for (int c = 0; c < channels; ++c) {
      for (int k = 0; k < per_channel; ++k) {
        t.event(off, {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(root + 7 * k + 12 * (c % 3)), 0});
      }
    }
  }
  t.event(static_cast<uint32_t>(beats) * kDivision, {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> out = smf_header(0, 1, kDivision);
  melvanor::bench::put_track(out, t.data);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [count]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path folder = dir / ("set" + std::to_string(i / 10));
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / ("song" + std::to_string(i) + ".mid");
    if (!melvanor::bench::write_file(path.c_str(), song(i))) return 1;
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
