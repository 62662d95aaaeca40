#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the fuzz build need,
# when any is missing. Runs as root or through sudo, and asks nothing.
set -euo pipefail
pkgs=(cmake g++ gfortran make libopenmpi-dev openmpi-bin libopenblas-dev libpugixml-dev
      libgtest-dev python3-ase python3-numpy clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=()
  [ "$(id -u)" -ne 0 ] && SUDO=(sudo)
  "${SUDO[@]}" apt-get update </dev/null
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
fi
