#!/usr/bin/env bash
# The cost of FLAC output: the elapsed time of rendering the playback benchmark's dense
# song (bench/prog_playback_song, 180 s at 44100 Hz stereo) to a FLAC file, against the
# dry render (raw samples to /dev/null) and against a WAVE file, measured with hyperfine.
# The encoder runs on its own thread, so its cost is what the render waits for it.
# Usage: bench/flac_output.sh [build directory, default build] [seconds, default 180] [runs, default 10]
set -euo pipefail
build=${1:-build}
seconds=${2:-180}
runs=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/prog_playback_song" "$work/song.mid" "$seconds" >/dev/null
base="$build/melvanor -id -s 44100"
hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" \
  -n dry "$base -Or -o /dev/null $work/song.mid" \
  -n wave "$base -Ow -o $work/out.wav $work/song.mid" \
  -n flac "$base -Of -o $work/out.flac $work/song.mid" >/dev/null
python3 - "$work/times.json" "$work/out.wav" "$work/out.flac" <<'PY'
import json, os, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: runs[name]["median"] for name in runs}
for name in ("dry", "wave", "flac"):
    r = runs[name]
    print(f"{name:5s} {r['median'] * 1000:7.1f} ms median elapsed, {r['user'] * 1000:7.1f} ms user")
print(f"FLAC over the dry render: {100 * (median['flac'] / median['dry'] - 1):+.0f}% elapsed (target: at most +30%)")
print(f"FLAC over a WAVE file:    {100 * (median['flac'] / median['wave'] - 1):+.0f}% elapsed")
print(f"FLAC size: {os.path.getsize(sys.argv[3]) / os.path.getsize(sys.argv[2]):.2f} of the WAVE file")
PY
