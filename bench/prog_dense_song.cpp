// Writes a dense General MIDI song for the rendering benchmarks: 16 channels, three
// minutes at 120 beats per minute; fifteen melodic channels play two-note chords that
// change every beat (about 32 voices at once with the drums), channel 10 plays a drum
// pattern in eighths, and every channel sends to the reverb: at its own level
// (CC 91 = 30 + 6 * channel, sixteen send groups) or all at the one level given.
// Usage: prog_dense_song output.mid [seconds, default 180] [reverb level, default own]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"

namespace {

using melvanor::bench::TrackData;

constexpr int32_t kDivision = 480;  // ticks per quarter note, 120 bpm: 960 ticks a second

struct Event {
  uint32_t tick;
  uint8_t status, a, b;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s output.mid [seconds] [reverb level]\n", argv[0]);
    return 2;
  }
  const int32_t seconds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 180;
  const uint32_t beats = static_cast<uint32_t>(seconds) * 2;
  const int32_t shared_level = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 127) : -1;

  std::vector<Event> events;
  // Programs spread over the General MIDI families.
  const uint8_t programs[16] = {0, 4, 24, 32, 40, 48, 56, 60, 68, 0, 73, 80, 88, 11, 19, 52};
  for (uint8_t c = 0; c < 16; ++c) {
    events.push_back({0, static_cast<uint8_t>(0xC0 | c), programs[c], 0});
    events.push_back({0, static_cast<uint8_t>(0xB0 | c), 7, 100});
    events.push_back({0, static_cast<uint8_t>(0xB0 | c), 10, static_cast<uint8_t>(16 + c * 6)});
    const int32_t level = shared_level >= 0 ? shared_level : 30 + c * 6;
    events.push_back({0, static_cast<uint8_t>(0xB0 | c), 91, static_cast<uint8_t>(level)});
  }
  // A chord progression of four roots; each channel takes two chord notes in its range.
  const int32_t roots[4] = {48, 53, 55, 50};
  const int32_t chord[4] = {0, 4, 7, 12};
  for (uint32_t beat = 0; beat < beats; ++beat) {
    const uint32_t on = beat * kDivision;
    const uint32_t off = on + kDivision - 20;
    const int32_t root = roots[(beat / 4) % 4];
    for (uint8_t c = 0; c < 16; ++c) {
      if (c == 9) continue;
      const int32_t base = root + 12 * ((c % 3) - 1) + (c / 3) * 2;
      for (int32_t k = 0; k < 2; ++k) {
        const auto note = static_cast<uint8_t>(std::clamp(base + chord[(c + k + beat) % 4], 24, 100));
        events.push_back({on, static_cast<uint8_t>(0x90 | c), note, static_cast<uint8_t>(70 + (c * 7 + beat) % 40)});
        events.push_back({off, static_cast<uint8_t>(0x80 | c), note, 0});
      }
    }
    // Drums: kick and snare on the beats, closed hi-hat on every eighth.
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t t = on + half * (kDivision / 2);
      const uint8_t drum = half == 0 ? (beat % 2 == 0 ? 36 : 38) : 42;
      events.push_back({t, 0x99, drum, 100});
      events.push_back({t, 0x99, 42, 80});
      events.push_back({t + kDivision / 4, 0x89, drum, 0});
      events.push_back({t + kDivision / 4, 0x89, 42, 0});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });

  TrackData track;
  track.event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us per quarter
  for (const Event& e : events) {
    if ((e.status & 0xF0) == 0xC0) {
      track.event(e.tick, {e.status, e.a});  // program change: one data byte
    } else {
      track.event(e.tick, {e.status, e.a, e.b});
    }
  }
  track.event(track.now + kDivision, {0xFF, 0x2F, 0x00});

  std::vector<uint8_t> file = melvanor::bench::smf_header(0, 1, kDivision);
  melvanor::bench::put_track(file, track.data);
  if (!melvanor::bench::write_file(argv[1], file)) return 1;
  std::printf("%s: %zu events, %d seconds\n", argv[1], events.size(), seconds);
  return 0;
}
