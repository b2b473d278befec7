#!/usr/bin/env bash
# Installs what is needed, builds, and runs Melvanor on the bundled example song.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
./build/melvanor
./build/melvanor -h | head -20
