#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
# Real pseudopotential files kept next to the project, when present.
if [ -z "${UPF_DATA_DIR:-}" ] && [ -d ../shared/data/upf ]; then
  export UPF_DATA_DIR="$(cd ../shared/data/upf && pwd)"
fi
export OPENBLAS_NUM_THREADS=1
cd build
ctest --output-on-failure -j"$(nproc)"
