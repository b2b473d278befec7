#!/usr/bin/env bash
# Reading a format 1 song of 65535 tracks of 8 notes each (524280 events): the time of
# read_song. Target: under 1 s.
# Usage: bench/many_tracks.sh [build directory, default build]
set -euo pipefail
build=${1:-build}
line=$("$build/prog_many_tracks" 65535 8)
echo "$line"
awk -v line="$line" 'BEGIN { n = split(line, f, " "); printf "read time: %s s (target < 1 s)\n", f[n - 1] }'
