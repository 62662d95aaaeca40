#!/usr/bin/env bash
# gridxsf against the gfortran -O2 baseline on a N^3 grid (default 200).
#   bench/gridxsf/run_bench.sh BUILD_DIR [N [nnode [repeats]]]
# Prints wall time and peak resident memory of each run, the speed ratio and
# the peak memory of gridxsf against the grid's size in doubles; checks that
# both wrote the same data lines.
set -euo pipefail
build=$(cd "$1" && pwd)
n=${2:-200}
nnode=${3:-4}
repeats=${4:-5}
bin=$build/bench/gridxsf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export OPENBLAS_NUM_THREADS=1
"$bin/make_bench_grid" "$n" "$nnode"

# wall seconds and peak RSS (kB) of one run, from /usr/bin/time -v
measure() {
  /usr/bin/time -v "$@" > /dev/null 2> time.log < /dev/null
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' time.log)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.log)
  echo "$wall $rss"
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

: > ours.txt
: > base.txt
for ((r = 0; r < repeats; r++)); do
  measure "$build/grid_to_xsf/gridxsf" bench.grid >> ours.txt
  measure "$bin/gridxsf_baseline" >> base.txt
done

# the same data lines: from the blank line after the spanning vectors to END_DATAGRID_3D
awk 'f && /END_DATAGRID_3D/ {exit} f {print} /^$/ {f = 1}' bench.grid.xsf > ours.data
if cmp -s ours.data baseline.data; then same=yes; else same=NO; fi

t_ours=$(awk '{print $1}' ours.txt | median)
t_base=$(awk '{print $1}' base.txt | median)
m_ours=$(awk '{print $2}' ours.txt | median)
m_base=$(awk '{print $2}' base.txt | median)
grid_kb=$(( n * n * n * 8 / 1024 ))
echo "grid ${n}^3, nnode $nnode, $repeats runs each, medians"
echo "gridxsf:  wall ${t_ours} s, peak RSS ${m_ours} kB"
echo "baseline: wall ${t_base} s, peak RSS ${m_base} kB"
awk -v a="$t_base" -v b="$t_ours" 'BEGIN {printf "speed-up over the baseline: %.2fx\n", a / b}'
awk -v m="$m_ours" -v g="$grid_kb" 'BEGIN {printf "gridxsf peak memory / grid size in doubles (%d kB): %.3f\n", g, m / g}'
echo "data lines identical: $same ($(wc -l < ours.data) lines)"
