#!/usr/bin/env bash
# Instructions per sample point spent in load_patch_file for a 1 MB 16-bit patch
# without antialiasing, counted by callgrind. The budget is 60.
#
# Usage: bench/patch_load.sh [build-dir]   (default: build; needs prog_patch_load built)
set -euo pipefail
build=${1:-build}
prog=$build/prog_patch_load
[ -x "$prog" ] || { echo "$prog not built" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
points=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
  --toggle-collect='melvanor::instruments::load_patch_file*' "$prog" 2>/dev/null)
instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
per_point=$(awk -v i="$instructions" -v p="$points" 'BEGIN {printf "%.1f", i / p}')
echo "load_patch_file: $instructions instructions for $points sample points = $per_point per point (budget 60)"
awk -v x="$per_point" 'BEGIN {exit !(x <= 60)}'
