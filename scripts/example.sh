#!/usr/bin/env bash
# The main job on the bundled example, from a fresh Debian machine: installs
# what is missing, builds, writes the ground-state directory of the silicon
# model crystal, runs screenmat on 4 processes there, prints the dielectric
# constants and converts the model's valence density to XSF with gridxsf.
#
#   bash scripts/example.sh [run-directory]     (default: example/run)
#
# BUILD_DIR names another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
build=${BUILD_DIR:-build}
scripts/build.sh "$build"
build=$(cd "$build" && pwd)

run=${1:-example/run}
mkdir -p "$run"
run=$(cd "$run" && pwd)
export OPENBLAS_NUM_THREADS=1

# 16 bands, a 6 x 6 x 6 k-grid reduced by time reversal, plane waves to 12 Ry.
"$build/tests/support/write_model_crystal" --dir "$run" --bands 16 --grid 6 6 6 --ecut 12 --time-reversal

cd "$run"
echo "--- RPA.input"
cat RPA.input

launcher=(mpirun --oversubscribe -np 4)
[ "$(id -u)" -eq 0 ] && launcher+=(--allow-run-as-root)
"${launcher[@]}" "$build/screening/screenmat" > screenmat.out
echo "--- dielectric constants (full console in $run/screenmat.out)"
sed -n '/epsilon(1,1)=/,$p' screenmat.out

echo "--- valence density to XSF"
# gridxsf asks for the state only when the file holds several; answer 1.
echo 1 | "$build/grid_to_xsf/gridxsf" OUT.RHO
ls -l "$run/OUT.RHO.xsf"
