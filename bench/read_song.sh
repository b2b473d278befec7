#!/usr/bin/env bash
# Instructions per event of reading and converting a 1 MB Standard MIDI File
# (callgrind, counting read_song only; target: at most 400), then the time per event
# for songs of 25000 to 200000 events (Google Benchmark; it must stay flat).
# Usage: bench/read_song.sh [build directory, default build]
set -euo pipefail
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
line=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
  --toggle-collect='melvanor::midi::read_song*' "$build/prog_read_song" 2>/dev/null)
echo "$line"
events=$(echo "$line" | awk '{print $4}')
instructions=$(awk '/^summary:/ {print $2}' "$out")
echo "instructions in read_song: $instructions"
awk -v i="$instructions" -v e="$events" 'BEGIN { printf "instructions per event: %.1f (target <= 400)\n", i / e }'
if [ -x "$build/bench_read_song" ]; then
  "$build/bench_read_song" --benchmark_counters_tabular=true
fi
