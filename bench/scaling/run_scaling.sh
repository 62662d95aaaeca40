#!/usr/bin/env bash
# Parallel scaling of whole screenmat runs on the silicon model: a 10 x 10 x 10
# grid without symmetry reduction (1000 irreducible k-points and work items),
# 14 bands, plane waves to 12 Ry, 2 x 2 x 2 sub-points, momentum matrices from
# the wavefunction files. Run by hand after a build:
#
#   bash bench/scaling/run_scaling.sh [build-dir [rounds [folder]]]
#
# Per round, whole runs on 1, 4, 8 and 16 processes in turn (wall time of the
# launcher, /usr/bin/time), the launcher alone on 16 processes, and the phase
# times of bench_scaling on 16 processes; then 16 independent one-process runs
# started together, against one run alone (how much a fully busy machine slows
# each core down).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
dir=${3:-/tmp/screenmat_scaling}
export OPENBLAS_NUM_THREADS=1
launch=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && launch+=(--allow-run-as-root)

if [ ! -f "$dir/OUT.overlap_uk.2" ]; then
  mkdir -p "$dir"
  "$build/tests/support/write_model_crystal" --dir "$dir" --grid 10 10 10 --bands 14 --ecut 12 --moment-source 0
fi
cd "$dir"
timed() { /usr/bin/time -f "%e" "$@" 2>&1 >/dev/null | tail -1; }
for r in $(seq 1 "$rounds"); do
  echo "round $r, load $(cut -d' ' -f1 /proc/loadavg)"
  for n in 1 4 8 16; do echo "  $n processes: $(timed "${launch[@]}" -np "$n" "$build/screening/screenmat") s"; done
  echo "  launcher alone, 16 processes: $(timed "${launch[@]}" -np 16 "$build/bench/response/bench_mpi_startup") s"
done
echo "phases on 16 processes:"
"${launch[@]}" -np 16 "$build/bench/scaling/bench_scaling" 2>&1 >/dev/null
echo "one run alone: $(timed "$build/screening/screenmat") s"
for i in $(seq 1 16); do
  mkdir -p "$dir/alone$i"
  for f in "$dir"/*; do [ -f "$f" ] && ln -sf "$f" "$dir/alone$i/"; done
done
echo "16 independent runs together:"
for i in $(seq 1 16); do (cd "$dir/alone$i" && rm -f OUT.inv_diel_matrix moment.matrix && timed "$build/screening/screenmat") & done
wait
