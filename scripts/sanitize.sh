#!/usr/bin/env bash
# CI check under the sanitizers: builds the whole test suite with
# AddressSanitizer, UndefinedBehaviorSanitizer and the array bounds check in
# build-asan and runs it, then runs every fuzz target for a short fixed budget
# (scripts/fuzz.sh).
#
#   scripts/sanitize.sh [FUZZ_SECONDS_PER_TARGET]    (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-20}

export OPENBLAS_NUM_THREADS=1
# Real pseudopotential files kept next to the project, when present.
if [ -z "${UPF_DATA_DIR:-}" ] && [ -d ../shared/data/upf ]; then
  export UPF_DATA_DIR="$(cd ../shared/data/upf && pwd)"
fi
# Leak checking is off: Open MPI keeps allocations of its own until the process ends.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The benchmarks are left out: timings under the sanitizers measure nothing.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCREENMAT_SANITIZE=ON -DSCREENMAT_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-DFARRAY_CHECK >/dev/null
cmake --build build-asan -j"$(nproc)"
(cd build-asan && ctest --output-on-failure -j"$(nproc)")

# The fuzz targets keep leak checking: each input's allocations must be freed.
ASAN_OPTIONS= scripts/fuzz.sh "$fuzz_seconds"
