#!/usr/bin/env bash
# Cost of indexing a 150 MB SoundFont (600 samples of 256 KB, 520 presets, 12 000
# zones): index_soundfonts reads the preset data only, never the samples. The budget is
# 20 ms of CPU time and 16 MB of resident memory; callgrind adds the instruction count.
#
# Usage: bench/soundfont_index.sh [build-dir]   (default: build; needs prog_soundfont_index)
# The SoundFont is written once into the build directory (it is never committed).
set -euo pipefail
build=${1:-build}
prog=$build/prog_soundfont_index
[ -x "$prog" ] || { echo "$prog not built" >&2; exit 1; }
font=$build/bench-soundfont-150mb.sf2
[ -f "$font" ] || "$prog" make "$font"
status=0
"$prog" index "$font" 20 || status=$?
if command -v valgrind >/dev/null; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='melvanor::instruments::index_soundfonts*' "$prog" index "$font" 1 >/dev/null 2>&1 || true
  echo "index_soundfonts: $(awk '/^(summary|totals):/ {print $2; exit}' "$out") instructions"
fi
exit $status
