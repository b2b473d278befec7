#!/usr/bin/env bash
# Instructions per voice per output sample of the engine's block render (callgrind,
# counting render_samples only) for 32 looping voices over 10 s at 44100 Hz:
#   plain     linear interpolation, forward loop, stereo mix, constant amplitude
#             (target: at most 14)
#   envelope  the same with envelope and tremolo updates at control ratio 44
#             (target: at most 16)
# each with the mixing loops the processor offers (AVX2 where present) and with the
# baseline loops of every x86-64 processor.
# Usage: bench/engine_mix.sh [build directory, default build]
set -euo pipefail
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for loops in native baseline; do
  for mode in plain envelope; do
    extra=()
    [ "$loops" = baseline ] && extra=(baseline)
    line=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
      --toggle-collect='melvanor::synth::render_samples*' "$build/prog_engine_mix" "$mode" "${extra[@]}" 2>/dev/null)
    voices=$(echo "$line" | awk '{print $2}')
    samples=$(echo "$line" | awk '{print $4}')
    used=$(echo "$line" | awk '{print $8}')
    instructions=$(awk '/^summary:/ {print $2}' "$out")
    target=14
    [ "$mode" = envelope ] && target=16
    awk -v i="$instructions" -v v="$voices" -v s="$samples" -v m="$mode" -v t="$target" -v u="$used" 'BEGIN {
      printf "%-8s %-8s %d voices x %d samples: %.2f instructions per voice per output sample (target <= %d)\n",
        m, u, v, s, i / (v * s), t }'
  done
done
