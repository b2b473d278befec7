#!/usr/bin/env bash
# The resample cache and the reverb on the dense benchmark song (bench/prog_dense_song:
# 16 channels, chords and drums, 3 minutes, every channel sending to the reverb),
# rendered by the real program to a WAV file at 44100 Hz with the default SoundFont
# configuration. CPU seconds (user + system, hyperfine) of:
#   no cache     -S 0
#   cache        the default 2 MB cache          (target: at least 1.5 times faster)
#   reverb       -E r, reverb control with the cache on
#                                                 (target: at most 25% over "cache")
# Usage: bench/effects_cache.sh [build directory, default build] [seconds, default 180]
set -euo pipefail
build=${1:-build}
seconds=${2:-180}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/prog_dense_song" "$work/dense.mid" "$seconds"
run="$build/melvanor -id -Ow -s 44100 -o $work/out.wav"
hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n "no cache" "$run -S 0 $work/dense.mid" \
  -n "cache" "$run $work/dense.mid" \
  -n "reverb" "$run -E r $work/dense.mid" >/dev/null
python3 - "$work/times.json" "$seconds" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
audio = float(sys.argv[2])
cpu = {name: sum(r["user"]) / len(r["user"]) + sum(r["system"]) / len(r["system"]) for name, r in runs.items()}
for name, t in cpu.items():
    print(f"{name:9s} {t:7.3f} CPU s  ({audio / t:6.1f}x real time)")
print(f"cache speed-up:  {cpu['no cache'] / cpu['cache']:.2f}x (target >= 1.5)")
print(f"reverb cost:     {100 * (cpu['reverb'] / cpu['cache'] - 1):.1f}% over the dry render (target <= 25%)")
PY
