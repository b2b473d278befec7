#!/usr/bin/env bash
# Installs, from Debian's packages, everything Melvanor builds, tests and runs with.
# Idempotent: packages already present are not asked for again. Works as root and,
# through sudo, as a normal user.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libncurses-dev zlib1g-dev libasound2-dev libflac-dev libvorbis-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  valgrind hyperfine sox tmux gzip
  liblhasa-dev zip unzip jlha-utils mpack
  csound-soundfont
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
