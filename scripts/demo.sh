#!/usr/bin/env bash
# Installs what is needed, builds, renders the bundled example song with the default
# instruments (the General MIDI SoundFont) to build/example.wav, and plays it on the
# sound card where there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
song=examples/morning-walk.mid
./build/melvanor -Ow -o build/example.wav "$song"
echo "Wrote build/example.wav"
# Without a sound card the program reports that no device is present; the demo
# still counts as done.
if ! ./build/melvanor -Od "$song"; then
  echo "(not played: no usable sound card)"
fi
