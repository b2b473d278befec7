// Writes the dense General MIDI song of bench/playback.sh: three minutes at 120 beats
// per minute on 16 channels; on every beat a 32-note chord (two notes on each of the
// 15 melodic channels, two drum notes), so the default 32 voices are always in use
// and the notes that release steal from each other.
//
//   prog_playback_song out.mid [seconds, default 180]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "BenchSupport.h"

namespace {

using melvanor::bench::TrackData;

constexpr int32_t kDivision = 480;

// Programs of the 15 melodic channels: pianos, organs, guitars, basses, strings,
// brass, reeds, pipes, leads and pads.
constexpr uint8_t kPrograms[16] = {0, 4, 16, 24, 33, 40, 48, 56, 61, 65, 0, 73, 80, 88, 89, 52};
// Chord roots of an eight-beat progression.
constexpr int kRoots[8] = {48, 48, 43, 43, 45, 45, 41, 41};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s out.mid [seconds]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 180;
  const int beats = seconds * 2;  // 120 beats per minute

  TrackData t;
  t.event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us per quarter note
  for (uint8_t c = 0; c < 16; ++c) {
    if (c == 9) continue;
    t.event(0, {static_cast<uint8_t>(0xC0 | c), kPrograms[c]});
    t.event(0, {static_cast<uint8_t>(0xB0 | c), 7, 64});
    t.event(0, {static_cast<uint8_t>(0xB0 | c), 10, static_cast<uint8_t>(8 * c)});
  }
  for (int beat = 0; beat < beats; ++beat) {
    const uint32_t on = static_cast<uint32_t>(beat) * kDivision;
    const uint32_t off = on + kDivision - 40;
    const int root = kRoots[beat % 8];
    std::vector<std::pair<uint8_t, uint8_t>> notes;  // channel, key
    int voice = 0;
    for (uint8_t c = 0; c < 16; ++c) {
      if (c == 9) continue;
      for (int k = 0; k < 2; ++k, ++voice) {
        // Chord tones (root, third, fifth) spread over four octaves.
        static constexpr int kSteps[3] = {0, 4, 7};
        const int key = root - 12 + kSteps[voice % 3] + 12 * ((voice / 3) % 4);
        notes.emplace_back(c, static_cast<uint8_t>(key));
      }
    }
    notes.emplace_back(9, beat % 2 == 0 ? 36 : 38);  // kick, snare
    notes.emplace_back(9, 42);                       // closed hi-hat
    for (auto [c, key] : notes) t.event(on, {static_cast<uint8_t>(0x90 | c), key, 80});
    for (auto [c, key] : notes) t.event(off, {static_cast<uint8_t>(0x80 | c), key, 0});
  }
  t.event(static_cast<uint32_t>(beats) * kDivision, {0xFF, 0x2F, 0x00});

  std::vector<uint8_t> out = melvanor::bench::smf_header(0, 1, kDivision);
  melvanor::bench::put_track(out, t.data);
  return melvanor::bench::write_file(argv[1], out) ? 0 : 1;
}
