#!/usr/bin/env bash
# How many bands and how fine a k-grid a screenmat run needs: screenmat on the
# silicon model against the brute-force oracle (exact bands at every
# sub-point, no interpolation), for several band counts mx, plane-wave
# cut-offs and grids. Run by hand after a build:
#
#   bash bench/bands/run_band_table.sh [build-dir [folder [cases]]]
#
# cases: lines "grid mx ecut" (grid N for N x N x N, or 8x8x1; ecut in
# Rydberg); by default the tables of the README; "cutoffs": the same mx at
# several cut-offs on 6^3. RPA.input as in the physics tests: 2 x 2 x 2
# sub-points (2 x 2 x 1 on the planar grid), EcutG 1.2, E_margin 0.01 eV,
# E_fermi mid-gap. The 3-D grids are reduced by the space group (origin on an
# atom), the planar grid is not reduced. Models, outputs and the oracles'
# results stay in the folder (default /tmp/screenmat_bands, about 2 GB for the
# default cases); a second run reuses the models and the oracles and runs
# screenmat again.
#
# Per case: the plane-wave counts of the k-points (smallest-largest), the
# corner bands of a cell (8 mx, planar 4 mx), and the relative errors of
# epsilon(1,1) and of the macroscopic constant 1/eps^-1(1,1):
#   total    against the oracle on the same sub-points with REF_BANDS bands
#            (default 60) at the same cut-off: what the run should give;
#   interp   against the oracle with the same mx bands: the interpolation's
#            own error, without the truncation of the band sum;
#   bands    that oracle against the REF_BANDS one: the truncation of the
#            band sum alone (total is about interp + bands).
# A run that stops shows its error line instead. Then the checks of the
# oracle: REF_BANDS2 bands (default 80, at most the plane-wave count) against
# REF_BANDS on the 6^3 grid at every cut-off of the cases, and 4 against 2
# sub-points per axis at SAMPLE_ECUT (default 12 Ry) on SAMPLE_GRIDS
# (default "6 8x8x1").
#
# screenmat runs on NP processes (default 4), one case after the other; the
# oracles, one process each, run JOBS at a time (default 4) beside them.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
dir=${2:-/tmp/screenmat_bands}
default_cases="
4 14 12
4 18 12
4 24 16
6 8 12
6 10 12
6 12 12
6 14 12
6 18 12
6 24 16
6 32 16
8 8 12
8 10 12
8 12 12
8 14 12
8 18 12
8 24 16
8 32 16
10 14 12
10 18 12
10 24 16
8x8x1 8 12
8x8x1 10 12
8x8x1 12 12
8x8x1 14 12
8x8x1 18 12
8x8x1 24 12
8x8x1 32 12
8x8x1 48 16
6 10 7
6 14 7
6 18 10
6 24 10
6 24 11
6 24 12
8 24 12
6 32 12
8x8x1 48 12
"
# The same mx at several cut-offs (the third argument "cutoffs").
cutoff_cases="
6 8 7
6 8 12
6 8 16
6 10 7
6 10 12
6 10 16
6 12 12
6 12 16
6 14 12
6 14 16
6 14 20
6 18 12
6 18 16
6 18 20
6 24 12
6 24 16
6 24 20
6 24 25
6 32 16
6 32 20
6 32 25
"
cases=${3:-$default_cases}
[ "$cases" = cutoffs ] && cases=$cutoff_cases
np=${NP:-4}
jobs=${JOBS:-4}
ref_bands=${REF_BANDS:-60}
ref_bands2=${REF_BANDS2:-80}
checks=${CHECKS:-1}
sample_ecut=${SAMPLE_ECUT:-12}
sample_grids=${SAMPLE_GRIDS:-6 8x8x1}
export OPENBLAS_NUM_THREADS=1
launch=(mpirun --oversubscribe -np "$np")
[ "$(id -u)" -eq 0 ] && launch+=(--allow-run-as-root)
mkdir -p "$dir"
start=$(date +%s)

grid_flags() {  # grid name -> write_model_crystal / rpa_oracle flags
  case $1 in
    8x8x1) echo "--grid 8 8 1" ;;
    *) echo "--grid $1 $1 $1" ;;
  esac
}
sub_flags() { [ "$1" = 8x8x1 ] && echo "--sub 2 2 1" || echo "--sub 2 2 2"; }
fine_sub() { [ "$1" = 8x8x1 ] && echo "4 4 1" || echo "4 4 4"; }
reduce_flags() { [ "$1" = 8x8x1 ] && echo "" || echo "--origin atom --reduce space-group"; }

# Writes the model of grid g, mx bands, cut-off ec into $dir/g-mx-ec once.
model() {
  local g=$1 mx=$2 ec=$3 d="$dir/$1-$2-$3"
  if [ ! -f "$d/RPA.input" ]; then
    mkdir -p "$d"
    # shellcheck disable=SC2046
    "$build/tests/support/write_model_crystal" --dir "$d" --bands "$mx" --ecut "$ec" $(grid_flags "$g") \
      $(reduce_flags "$g") $(sub_flags "$g") >/dev/null
  fi
  echo "$d"
}
efermi() { sed -n 2p "$1/RPA.input" | awk '{print $2}'; }

# Oracle of grid g, mx bands, cut-off ec, sub-points "n1 n2 n3", E_fermi ef:
# "eps macro", cached in $dir/oracle.
oracle() {
  local g=$1 mx=$2 ec=$3 sub=$4 ef=$5 f
  f="$dir/oracle/$g-$mx-$ec-${sub// /x}"
  if [ ! -s "$f" ]; then
    mkdir -p "$dir/oracle"
    # shellcheck disable=SC2046
    "$build/tests/support/rpa_oracle" --efermi "$ef" --bands "$mx" --ecut "$ec" $(grid_flags "$g") --sub $sub |
      awk '/^epsilon\(1,1\)=/ {e=$2} /^macroscopic/ {m=$(NF-1)} END {print e, m}' >"$f.tmp"
    mv "$f.tmp" "$f"
  fi
  cat "$f"
}

# Smallest and largest plane-wave count of the k-points of OUT.GKK (framed
# records: the header's nblock and nkpt, then the block table in record 4).
plane_waves() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data, recs, i = open(sys.argv[1], "rb").read(), [], 0
while len(recs) < 4:
    n = struct.unpack_from("<i", data, i)[0]
    recs.append(data[i + 4:i + 4 + n])
    i += n + 8
nblock, nkpt = struct.unpack_from("<8i", recs[0])[4:6]
table = struct.unpack_from("<%di" % (1 + nblock * nkpt), recs[3])[1:]
pw = [sum(table[k * nblock:(k + 1) * nblock]) for k in range(nkpt)]
print("%d-%d" % (min(pw), max(pw)))
PY
}
# Bands of the band-count check: REF_BANDS2, at most the smallest plane-wave
# count of the model in folder $1.
check_bands() {
  local n
  n=$(plane_waves "$1/OUT.GKK" | cut -d- -f1)
  echo $((n < ref_bands2 ? n : ref_bands2))
}

# Every oracle the table and the checks need, JOBS at a time, in the
# background while screenmat runs.
oracle_list() {
  while read -r g mx ec; do
    [ -n "$g" ] || continue
    local d sub ef
    d=$(model "$g" "$mx" "$ec")
    sub=$(sub_flags "$g" | cut -d' ' -f2-)
    ef=$(efermi "$d")
    echo "$g $mx $ec $sub $ef"
    echo "$g $ref_bands $ec $sub $ef"
  done <<<"$cases" | sort -u
  if [ "$checks" = 1 ]; then
    local g d ec ef
    for ec in $(awk '{print $3}' <<<"$cases" | sort -un); do
      d=$(model 6 8 "$ec")
      echo "6 $(check_bands "$d") $ec 2 2 2 $(efermi "$d")"
    done
    for g in $sample_grids; do
      ef=$(efermi "$(model "$g" 8 "$sample_ecut")")
      echo "$g $ref_bands $sample_ecut $(sub_flags "$g" | cut -d' ' -f2-) $ef"
      echo "$g $ref_bands $sample_ecut $(fine_sub "$g") $ef"
    done
  fi
}
export -f oracle grid_flags
export build dir
oracle_list >"$dir/oracle_jobs"
xargs -P "$jobs" -L 1 bash -c 'oracle "$0" "$1" "$2" "$3 $4 $5" "$6" >/dev/null' <"$dir/oracle_jobs" &
oracles=$!

pct() { awk -v a="$1" -v b="$2" 'BEGIN {d = (a - b) / b * 100; printf "%+.2f %%", d}'; }
rel() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.1e", (a - b) / b}'; }
printf '%-6s %3s %4s %9s %6s | %-9s %-9s %-9s %-9s | %-9s %-9s %-9s %-9s | %s\n' grid mx Ry "pw/k" corner \
  "eps(1,1)" total interp bands macro total interp bands "s"
rows=()
while read -r g mx ec; do
  [ -n "$g" ] || continue
  d=$(model "$g" "$mx" "$ec")
  t0=$(date +%s.%N)
  if (cd "$d" && rm -f OUT.inv_diel_matrix && "${launch[@]}" "$build/screening/screenmat" </dev/null >screenmat.out 2>&1); then
    eps=$(awk '/ epsilon\(1,1\)=/ {sub(/.*=\(/, ""); sub(/,.*/, ""); print $1}' "$d/screenmat.out")
    mac=$(awk 'f {sub(/\(/, ""); sub(/,.*/, ""); print $1; f = 0} /macroscopic dielectric constant/ {f = 1}' \
      "$d/screenmat.out")
    status=ok
  else
    status=$(grep -m1 -i "error" "$d/screenmat.out" || tail -1 "$d/screenmat.out")
  fi
  t1=$(date +%s.%N)
  rows+=("$g|$mx|$ec|$status|${eps:-}|${mac:-}|$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.0f", b - a}')")
done <<<"$cases"
wait "$oracles"

corner() { [ "$1" = 8x8x1 ] && echo $((4 * $2)) || echo $((8 * $2)); }
for row in "${rows[@]}"; do
  IFS='|' read -r g mx ec status eps mac secs <<<"$row"
  d="$dir/$g-$mx-$ec"
  sub=$(sub_flags "$g" | cut -d' ' -f2-)
  ef=$(efermi "$d")
  read -r ref_e ref_m <<<"$(oracle "$g" "$ref_bands" "$ec" "$sub" "$ef")"
  read -r same_e same_m <<<"$(oracle "$g" "$mx" "$ec" "$sub" "$ef")"
  pw=$(plane_waves "$d/OUT.GKK")
  if [ "$status" = ok ]; then
    printf '%-6s %3s %4s %9s %6s | %-9.4f %-9s %-9s %-9s | %-9.4f %-9s %-9s %-9s | %s\n' "$g" "$mx" "$ec" \
      "$pw" "$(corner "$g" "$mx")" "$eps" "$(pct "$eps" "$ref_e")" "$(pct "$eps" "$same_e")" \
      "$(pct "$same_e" "$ref_e")" "$mac" "$(pct "$mac" "$ref_m")" "$(pct "$mac" "$same_m")" \
      "$(pct "$same_m" "$ref_m")" "$secs"
  else
    printf '%-6s %3s %4s %9s %6s | stops: %s\n' "$g" "$mx" "$ec" "$pw" "$(corner "$g" "$mx")" "$status"
  fi
done
echo "oracle on the same sub-points, $ref_bands bands:"
for ec in $(awk '{print $3}' <<<"$cases" | sort -un); do
  for g in $(awk '{print $1}' <<<"$cases" | sort -u); do
    f="$dir/oracle/$g-$ref_bands-$ec-$(sub_flags "$g" | cut -d' ' -f2- | tr ' ' x)"
    [ -s "$f" ] && echo "  grid $g, $ec Ry: eps(1,1) macro = $(cat "$f")"
  done
done
if [ "$checks" = 1 ]; then
  echo "the oracle's band count, 6^3 grid (eps(1,1) / macro):"
  for ec in $(awk '{print $3}' <<<"$cases" | sort -un); do
    d=$(model 6 8 "$ec")
    ef=$(efermi "$d")
    nb=$(check_bands "$d")
    read -r a1 a2 <<<"$(oracle 6 "$ref_bands" "$ec" "2 2 2" "$ef")"
    read -r b1 b2 <<<"$(oracle 6 "$nb" "$ec" "2 2 2" "$ef")"
    echo "  $ec Ry: $nb against $ref_bands bands: $(rel "$b1" "$a1") / $(rel "$b2" "$a2")"
  done
  echo "the sampling, $ref_bands bands, $sample_ecut Ry (eps(1,1) / macro):"
  for g in $sample_grids; do
    ef=$(efermi "$(model "$g" 8 "$sample_ecut")")
    sub=$(sub_flags "$g" | cut -d' ' -f2-)
    read -r a1 a2 <<<"$(oracle "$g" "$ref_bands" "$sample_ecut" "$sub" "$ef")"
    read -r c1 c2 <<<"$(oracle "$g" "$ref_bands" "$sample_ecut" "$(fine_sub "$g")" "$ef")"
    echo "  grid $g: sub-points $(fine_sub "$g" | tr ' ' x) against ${sub// /x}: $(rel "$c1" "$a1") / $(rel "$c2" "$a2")" \
      "($c1 / $c2)"
  done
fi
echo "$(($(date +%s) - start)) s in all"
