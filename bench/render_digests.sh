#!/usr/bin/env bash
# Renders a fixed set of songs and option sets with the real program and prints one
# SHA-256 digest per render, so two builds can be compared for bit-identical output:
#   bench/render_digests.sh build-before > before.txt
#   bench/render_digests.sh build-after > after.txt && diff before.txt after.txt
# The songs are the bundled example and the benchmarks' generated dense songs (30 s).
# Usage: bench/render_digests.sh [build directory, default build] [seconds, default 30]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$build" && pwd)/melvanor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/prog_playback_song" "$work/playback.mid" "$seconds" >/dev/null
"$build/prog_dense_song" "$work/dense.mid" "$seconds" >/dev/null
cp "$here/examples/morning-walk.mid" "$work/example.mid"
render() {
  local label=$1 song=$2
  shift 2
  rm -f "$work/out.wav"
  "$build/melvanor" -id -Ow -o "$work/out.wav" "$@" "$work/$song.mid" >/dev/null 2>&1 || true
  [ -f "$work/out.wav" ] || { echo "$label: no output" >&2; exit 1; }
  printf '%-32s %s\n' "$label" "$(sha256sum <"$work/out.wav" | cut -c1-64)"
}
for song in example playback dense; do
  render "$song default" "$song"
  render "$song 44100" "$song" -s 44100
  render "$song no cache" "$song" -s 44100 -S 0
  render "$song reverb control" "$song" -s 44100 -E r
  render "$song reverb mode" "$song" -s 44100 -r
  render "$song mono 8-bit" "$song" -s 32000 -OwM8
  render "$song presence" "$song" -s 44100 -b b
  render "$song antialias polyphony" "$song" -s 11025 -a -p 16
  render "$song control ratio 1" "$song" -s 22050 -C 1
  render "$song fast decay chorus" "$song" -s 22050 -f -E c64 -D 3
  render "$song release 2 fast pan" "$song" -s 22050 -R 2 -F -A 150
done
printf '%-32s %s\n' "dense listing" "$(cd "$work" && "$program" -Ol dense.mid 2>&1 | sha256sum | cut -c1-64)"
