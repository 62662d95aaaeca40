#!/usr/bin/env bash
# Peak memory of every process of whole screenmat runs on the silicon model,
# against the estimate of the README ("Memory a run needs"). Run by hand after
# a build:
#
#   bash bench/memory/run_memory.sh [build-dir [folder [processes [case ...]]]]
#
# Cases (all by default): si10 (10^3 grid, 14 bands, momentum matrices from the
# wavefunction files), si6b40 (6^3, 40 bands, plane waves to 24 Ry so that the
# 320 corner bands stay independent), si6b40-momentK (the same from the
# OUT.momentK files), si6b40-G4 (the same with EcutG 4: 338 local-field
# vectors), si6s2 (6^3 reduced by time reversal, 16 bands, two spins), si6s2-G4
# (the same with EcutG 4), si4-G6 (4^3, 8 bands, plane waves to 25 Ry, EcutG 6:
# 1224 vectors, so that the numG^2 matrices count). The ground-state files are written once into the folder (default
# /tmp/screenmat_memory; si6b40 takes some six minutes) and reused; variants
# share them through links and differ in RPA.input only.
#
# Each process runs under /usr/bin/time, whose "maximum resident set size"
# (KiB) is its peak. The estimate takes mx, the grid, the spins and nkpt from
# the headers of OUT.overlap_uk.2 and numG from the console.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
dir=${2:-/tmp/screenmat_memory}
np=${3:-4}
shift $(($# < 3 ? $# : 3))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(si10 si6b40 si6b40-momentK si6b40-G4 si6s2 si6s2-G4 si4-G6)
export OPENBLAS_NUM_THREADS=1
launch=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && launch+=(--allow-run-as-root)
mkdir -p "$dir"

# Ground-state files of a base case.
write_base() {
  local name=$1
  shift
  [ -f "$dir/$name/OUT.overlap_uk.2" ] && return
  mkdir -p "$dir/$name"
  "$build/tests/support/write_model_crystal" --dir "$dir/$name" "$@" >/dev/null
}

# A variant: links to the files of a base case, its own RPA.input with line
# 1 (momentum source) and the EcutG of line 4 replaced.
make_variant() {
  local name=$1 base=$2 moment=$3 ecutg=$4
  mkdir -p "$dir/$name"
  for f in "$dir/$base"/*; do
    case $(basename "$f") in RPA.input | OUT.inv_diel_matrix | moment.matrix | console.txt | peaks.txt) ;;
      *) ln -sf "$f" "$dir/$name/" ;;
    esac
  done
  awk -v m="$moment" -v g="$ecutg" 'NR == 1 { print m; next } NR == 4 { print $1, g; next } { print }' \
    "$dir/$base/RPA.input" >"$dir/$name/RPA.input"
}

prepare() {
  case $1 in
    si10) write_base si10 --grid 10 10 10 --bands 14 --ecut 12 --moment-source 0 ;;
    si6b40) write_base si6b40 --grid 6 6 6 --bands 40 --ecut 24 --moment-source 0 ;;
    si6b40-momentK) prepare si6b40 && make_variant "$1" si6b40 1 1.2 ;;
    si6b40-G4) prepare si6b40 && make_variant "$1" si6b40 0 4 ;;
    si6s2) write_base si6s2 --grid 6 6 6 --bands 16 --ecut 12 --spins 2 --time-reversal --moment-source 0 ;;
    si6s2-G4) prepare si6s2 && make_variant "$1" si6s2 0 4 ;;
    si4-G6) write_base si4-G6 --grid 4 4 4 --bands 8 --ecut 25 --ecutg 6 --moment-source 0 ;;
    *) echo "unknown case $1" >&2 && exit 1 ;;
  esac
}

# Estimate in MB (10^6 bytes) of the arrays every process holds at the peak,
# without the fixed part; prints the terms.
estimate() {
  local N=$1 nkpt=$2 islda=$3 mx=$4 numG=$5
  awk -v N="$N" -v nkpt="$nkpt" -v s="$islda" -v mx="$mx" -v G="$numG" -v np="$np" 'BEGIN {
    m2 = mx * mx
    overlaps = 432 * m2 * N * s          # s_m: mx^2 * 27 neighbours * 16 bytes per grid point and spin
    moment = 48 * m2 * (N + nkpt) * s    # CDOT_GK?2 of every full-grid point, CDOT_GK? of every irreducible one
    weights = 16 * m2 * N * s            # Wbody, Wwing
    interp = 6144 * m2                   # six (8 mx)^2 complex matrices of the interpolation
    per = int((N + np - 1) / np); kept = per < 16 ? per : 16  # irreducible points a process meets, at most 16 kept
    # plane-wave matrices: those kept for up to 16 irreducible points per spin (512 MiB at most per spin),
    # the one being formed and the result cdot
    M = 16 * m2 * G; cache = kept * M; if (cache > 536870912) cache = 536870912; cache = cache * s + 2 * M
    body = 48 * (G + 1) * (G + 1)        # CHI11Z, the dielectric matrix, the record of the inverse (first process)
    total = overlaps + moment + weights + interp + cache + body
    printf "%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", overlaps / 1e6, moment / 1e6, weights / 1e6, interp / 1e6,
      cache / 1e6, body / 1e6, total / 1e6
  }'
}

fixed_mb=25
echo "load $(cut -d' ' -f1 /proc/loadavg), $np processes; MB = 10^6 bytes; estimate = $fixed_mb MB + the arrays"
printf "%-15s %4s %8s %4s %5s %5s | %8s %7s %7s %6s %6s %6s | %8s %15s %6s\n" case mx grid spin nkpt numG \
  overlaps moment weights interp cache body estimate "peak (min-max)" ratio
for c in "${cases[@]}"; do
  prepare "$c"
  if ! (
    cd "$dir/$c"
    rm -f OUT.inv_diel_matrix moment.matrix
    "${launch[@]}" -np "$np" /usr/bin/time -f "peak_kib %M" "$build/screening/screenmat" >console.txt 2>peaks.txt
  ); then
    echo "$c: screenmat failed, see $dir/$c/console.txt and peaks.txt"
    continue
  fi
  read -r mk1 mk2 mk3 N nkpt islda mx < <(od -An -t d4 -w28 -j4 -N28 "$dir/$c/OUT.overlap_uk.2")
  numG=$(awk '/num of G for local field/ { print $NF }' "$dir/$c/console.txt")
  read -r ov mo we ip ca bo tot < <(estimate "$N" "$nkpt" "$islda" "$mx" "$numG")
  read -r lo hi < <(awk '/peak_kib/ { v = $2 * 1024 / 1e6; if (lo == "" || v < lo) lo = v; if (v > hi) hi = v }
    END { printf "%.1f %.1f\n", lo, hi }' "$dir/$c/peaks.txt")
  est=$(awk -v t="$tot" -v f="$fixed_mb" 'BEGIN { printf "%.1f", t + f }')
  printf "%-15s %4d %8s %4d %5d %5d | %8s %7s %7s %6s %6s %6s | %8s %15s %6s\n" "$c" "$mx" \
    "${mk1}x${mk2}x${mk3}" "$islda" "$nkpt" "$numG" "$ov" "$mo" "$we" "$ip" "$ca" "$bo" "$est" "$lo-$hi" \
    "$(awk -v p="$hi" -v e="$est" 'BEGIN { printf "%.3f", p / e }')"
done
