#!/usr/bin/env bash
# Speed-up of melvanor-batch over a collection: renders the 200 generated songs of
# prog_batch_songs (20 to 80 s each, 44100 Hz WAVE) with -j 1 and then with -j N, and
# prints the wall time of each run and the speed-up over -j 1 (target: at least 0.8 x N
# for N up to the number of cores). The machine should be otherwise idle. The files go to
# a RAM disk (/dev/shm, about 2 GB) where there is one, so that the disk's write speed
# does not set the figure; MELVANOR_BENCH_DIR names another folder. Last it measures the
# machine's own ceiling: N independent renders at once against one after another.
# Usage: bench/batch_speedup.sh [build directory, default build] [N ..., default 2 4 8 and the cores]
set -euo pipefail
build=${1:-build}
shift || true
cores=$(nproc)
if [ $# -gt 0 ]; then counts=("$@"); else counts=(2 4 8 "$cores"); fi
if [ -n "${MELVANOR_BENCH_DIR:-}" ]; then
  work=$(mktemp -d -p "$MELVANOR_BENCH_DIR")
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
"$build/prog_batch_songs" "$work/songs" 200 >"$work/list.txt"

run() {
  local jobs=$1 start end
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "$build/melvanor-batch" -q -j "$jobs" --list "$work/list.txt" --out "$work/out" -- -s 44100
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

load_one=$(cut -d' ' -f1 /proc/loadavg)
one=$(run 1)
audio=$(awk -F'\t' 'NR > 1 { s += $4 } END { printf "%.0f", s }' "$work/out/results.tsv")
cpu=$(awk -F'\t' 'NR > 1 { s += $5 } END { printf "%.1f", s }' "$work/out/results.tsv")
printf '200 songs, %s s of audio, %s CPU seconds in melvanor; %d cores\n' "$audio" "$cpu" "$cores"
# The load average before each run tells how much of the machine others were using.
printf '%-6s %10s %9s %9s %8s\n' "jobs" "wall s" "speed-up" "target" "load"
printf '%-6s %10s %9s %9s %8s\n' 1 "$one" "1.00" "-" "$load_one"
for n in "${counts[@]}"; do
  [ "$n" -le "$cores" ] || continue
  load=$(cut -d' ' -f1 /proc/loadavg)
  t=$(run "$n")
  awk -v n="$n" -v one="$one" -v t="$t" -v l="$load" \
    'BEGIN { printf "%-6d %10.3f %9.2f %9.2f %8s\n", n, t, one / t, 0.8 * n, l }'
done

# What the machine itself allows: N independent renders of one 180 s song started at
# once, against the same N one after another. A virtual machine's cores often do not
# scale as far as their number says; the batch cannot do better than this.
"$build/prog_playback_song" "$work/ceiling.mid" 180 >/dev/null
ceiling() {
  local n=$1 start end i
  start=$(date +%s.%N)
  if [ "$2" = serial ]; then
    for ((i = 0; i < n; ++i)); do "$build/melvanor" -id -Or -s 44100 -o /dev/null "$work/ceiling.mid" >/dev/null 2>&1; done
  else
    for ((i = 0; i < n; ++i)); do "$build/melvanor" -id -Or -s 44100 -o /dev/null "$work/ceiling.mid" >/dev/null 2>&1 & done
    wait
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
printf '\n%-6s %10s %10s %9s   (independent renders, the machine'"'"'s ceiling)\n' "procs" "serial s" "at once s" "speed-up"
for n in "${counts[@]}"; do
  [ "$n" -le "$cores" ] || continue
  serial=$(ceiling "$n" serial)
  parallel=$(ceiling "$n" parallel)
  awk -v n="$n" -v a="$serial" -v b="$parallel" 'BEGIN { printf "%-6d %10.3f %10.3f %9.2f\n", n, a, b, a / b }'
done
