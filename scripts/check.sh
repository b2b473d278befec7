#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit and end-to-end tests,
# the end-to-end tests again with the scalar kernels, all of them under AddressSanitizer
# and UndefinedBehaviorSanitizer, a short run of every fuzz target, and the audio device
# and FLAC writer tests and the two-engine render under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${MELVANOR_FUZZ_SECONDS:-30}

run_ctest() {
  local dir=$1 log
  shift
  log=$(mktemp)
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >"$log" 2>&1; then
    grep -E "tests passed|tests failed" "$log"
    rm -f "$log"
  else
    cat "$log"
    rm -f "$log"
    return 1
  fi
}

echo "== normal build"
scripts/build.sh build
run_ctest build

echo "== end-to-end tests with the scalar kernels"
e2e_suites=$(build/test_e2e --gtest_list_tests | grep -E '^[A-Za-z0-9_/]+\.$' | tr -d . | paste -sd '|')
MELVANOR_SCALAR_KERNELS=1 run_ctest build -R "^($e2e_suites)\."

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DMELVANOR_SANITIZE=ON -DMELVANOR_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan

echo "== fuzz targets (${fuzz_seconds} s each)"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMELVANOR_FUZZ=ON
mkdir -p build-fuzz/corpus build-fuzz/artifacts
targets=()
for exe in build-fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  name=${name#fuzz_}
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ -x "build/seeds_$name" ]; then
    "build/seeds_$name" "$corpus"
  fi
  targets+=("$name")
done
fuzz_one() {
  local name=$1
  if build-fuzz/fuzz_"$name" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/artifacts/"$name"- build-fuzz/corpus/"$name" \
      >build-fuzz/"$name".log 2>&1; then
    echo "fuzz $name: $(grep -Eo '#[0-9]+[[:space:]]+DONE.*' build-fuzz/"$name".log | head -1)"
  else
    echo "fuzz $name: FAILED"
    tail -60 build-fuzz/"$name".log
    return 1
  fi
}
export -f fuzz_one
if [ ${#targets[@]} -gt 0 ]; then
  printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c "fuzz_one {} $fuzz_seconds"
fi
echo "== ThreadSanitizer build (the audio device and FLAC writer tests, two engines rendering at once)"
cmake -S . -B build-tsan -G Ninja -DMELVANOR_TSAN=ON -DMELVANOR_BENCH=OFF >/dev/null
cmake --build build-tsan --target test_platform test_output test_synth test_e2e
TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -R 'WaveOut|AudioDevice|FlacOutput|EngineThreads'
echo "== all tests passed"
