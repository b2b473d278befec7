#!/usr/bin/env bash
# Real-time factor of the whole program: renders the dense General MIDI song of
# prog_playback_song (16 channels, 32-note chords with drums, 3 minutes) with the
# default configuration (the General MIDI SoundFont) to a 44100 Hz stereo WAVE file,
# default polyphony, no reverb, and prints the audio seconds per CPU second (user +
# system time of the run, instrument loading included). Target: at least 200.
# Usage: bench/playback.sh [build directory, default build] [song seconds, default 180]
set -euo pipefail
build=${1:-build}
seconds=${2:-180}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/prog_playback_song" "$work/dense.mid" "$seconds"

TIMEFORMAT='%3U %3S'
times=$( { time "$build/melvanor" -s 44100 -Ow1S -o "$work/dense.wav" "$work/dense.mid" >/dev/null 2>&1; } 2>&1 )
bytes=$(stat -c %s "$work/dense.wav")
awk -v t="$times" -v b="$bytes" 'BEGIN {
  split(t, f, " ")
  cpu = f[1] + f[2]
  audio = (b - 44) / (44100 * 4)
  printf "rendered %.1f s of audio in %.3f CPU seconds (user %.3f, system %.3f)\n", audio, cpu, f[1], f[2]
  printf "real-time factor: %.0fx (target >= 200x)\n", (cpu > 0 ? audio / cpu : 0)
}'
