// Indexing a large SoundFont: index_soundfonts reads the preset data only, never the
// sample data, so a 150 MB file costs little CPU time and memory.
//
//   prog_soundfont_index make FILE         writes the 150 MB SoundFont
//   prog_soundfont_index index FILE [runs]  indexes it `runs` times (default 1) and
//                                           reports the best CPU time and the peak
//                                           resident memory; exit code 1 when they
//                                           exceed 20 ms or 16 MB
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "instruments/SoundFontBank.h"
#include "instruments/SoundFontReader.h"
// The benchmark programs do not link the test support library: the writer is
// compiled into this program.
#include "fixtures/SoundFontWriter.cpp"

namespace {

using namespace melvanor::instruments;
using namespace melvanor::testing;

constexpr int32_t kSamples = 600;
constexpr int32_t kSamplePoints = 131072;  // 600 x 256 KB = 150 MB of sample data
constexpr int32_t kInstruments = 300;
constexpr int32_t kDrumKits = 8;

SoundFontSpec large_font() {
  SoundFontSpec font;
  font.name = "Benchmark bank";
  const std::vector<int16_t> wave = sine_points(kSamplePoints, 97.0);
  for (int32_t s = 0; s < kSamples; ++s) {
    font.samples.push_back({.name = "sample " + std::to_string(s), .points = wave, .loop_start = 1000,
                            .loop_end = kSamplePoints - 1000, .key = static_cast<uint8_t>(36 + s % 48)});
  }
  // Melodic instruments: 12 key splits x 2 velocity layers.
  for (int32_t i = 0; i < kInstruments; ++i) {
    SfInstrument inst{.name = "instrument " + std::to_string(i)};
    inst.zones.push_back({{kGenAttackVolEnv, -3000}, {kGenReleaseVolEnv, 0}});  // global zone
    for (int32_t split = 0; split < 12; ++split) {
      for (int32_t layer = 0; layer < 2; ++layer) {
        inst.zones.push_back({{kGenKeyRange, sf_range(split * 10, split * 10 + 9)},
                              {kGenVelRange, sf_range(layer * 64, layer * 64 + 63)},
                              {kGenInitialFilterFc, static_cast<int16_t>(9000 + 100 * layer)},
                              {kGenSampleModes, 1},
                              {kGenOverridingRootKey, static_cast<int16_t>(split * 10 + 5)},
                              {kGenSampleId, static_cast<int16_t>((2 * i + split) % kSamples)}});
      }
    }
    font.instruments.push_back(inst);
  }
  // Drum instruments: one zone per note 35..81.
  for (int32_t k = 0; k < kDrumKits; ++k) {
    SfInstrument kit{.name = "kit " + std::to_string(k)};
    for (int32_t note = 35; note <= 81; ++note) {
      kit.zones.push_back({{kGenKeyRange, sf_range(note, note)}, {kGenExclusiveClass, 1}, {kGenPan, 100},
                           {kGenSampleId, static_cast<int16_t>((k * 47 + note) % kSamples)}});
    }
    font.instruments.push_back(kit);
  }
  for (int32_t bank = 0; bank < 4; ++bank) {
    for (int32_t program = 0; program < 128; ++program) {
      font.presets.push_back({.name = "preset " + std::to_string(bank) + "/" + std::to_string(program),
                              .preset = static_cast<uint16_t>(program),
                              .bank = static_cast<uint16_t>(bank * 8),
                              .zones = {{{kGenInitialAttenuation, 20}},
                                        {{kGenInstrument, static_cast<int16_t>((bank * 128 + program) % kInstruments)}}}});
    }
  }
  for (int32_t k = 0; k < kDrumKits; ++k) {
    font.presets.push_back({.name = "drums " + std::to_string(k), .preset = static_cast<uint16_t>(k * 8),
                            .bank = 128, .zones = {{{kGenInstrument, static_cast<int16_t>(kInstruments + k)}}}});
  }
  return font;
}

int make(const char* path) {
  const std::vector<uint8_t> bytes = build_soundfont(large_font());
  if (!melvanor::bench::write_file(path, bytes)) return 1;
  std::printf("%s: %zu bytes\n", path, bytes.size());
  return 0;
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

int index_file(const char* path, int32_t runs) {
  double best = 1e9;
  for (int32_t r = 0; r < runs; ++r) {
    const double start = cpu_ms();
    register_soundfont(path, -1, -1, -1, -1);
    index_soundfonts();
    best = std::min(best, cpu_ms() - start);
    if (r + 1 < runs) free_soundfonts();
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double resident_mb = u.ru_maxrss / 1024.0;
  std::printf("indexing: %.2f ms CPU (best of %d), %.1f MB resident at most (budget 20 ms, 16 MB)\n", best, runs,
              resident_mb);
  // One load shows that the index is real: the preset's samples are there to be read.
  Instrument* piano = load_soundfont_instrument(0, 0, 0, -1);
  if (piano == nullptr) {
    std::printf("preset 0 did not load\n");
    return 1;
  }
  std::printf("preset 0: %d samples\n", piano->sampleCount);
  free_instrument(piano);
  free_soundfonts();
  return best <= 20.0 && resident_mb <= 16.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "index") == 0) return index_file(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: %s make FILE | index FILE [runs]\n", argv[0]);
  return 2;
}
