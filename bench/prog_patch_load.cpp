// Loads one 1 MB GUS patch (a single 16-bit sample of 2^19 - 1 points) through
// load_patch_file, for callgrind: bench/patch_load.sh counts the instructions spent
// inside load_patch_file per sample point.
//
// Usage: prog_patch_load [patch-file]   (the patch is written there first; default
// under $TMPDIR). Prints the number of sample points loaded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// The benchmarks link only the program's libraries, so the test patch writer is
// compiled into this program directly.
#include "common/Settings.h"
#include "fixtures/PatchWriter.cpp"
#include "instruments/Instrument.h"
#include "instruments/PatchLoader.h"

int main(int argc, char** argv) {
  using namespace melvanor;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = argc > 1 ? argv[1] : std::string(tmp ? tmp : "/tmp") + "/melvanor-bench-1mb.pat";

  testing::PatchSample sample;
  sample.modes = instruments::MODE_16BIT | instruments::MODE_LOOP;
  sample.points.resize(instruments::kMaxSamplePoints);
  for (size_t i = 0; i < sample.points.size(); ++i) {
    sample.points[i] = static_cast<int32_t>(20000.0 * std::sin(i * 0.01) + 3000.0 * std::sin(i * 0.37));
  }
  sample.loop_start = 2000;
  sample.loop_end = static_cast<uint32_t>(sample.points.size() * 2 - 2000);
  if (!testing::write_file(path, testing::build_patch(testing::PatchSpec{{sample}}))) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }

  common::settings().control_ratio = 44;
  common::settings().antialiasing = false;
  instruments::Instrument* instrument = instruments::load_patch_file(path.c_str(), -1, -1, -1, -1, -1, -1, nullptr);
  std::remove(path.c_str());
  if (instrument == nullptr || instrument->sampleCount != 1) {
    std::fprintf(stderr, "the patch did not load\n");
    return 1;
  }
  std::printf("%d\n", instrument->samples[0].dataLength >> instruments::kFractionBits);
  instruments::clear_patch_cache();
  return 0;
}
