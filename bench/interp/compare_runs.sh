#!/usr/bin/env bash
# Whole screenmat runs of two builds on the same model crystals: the five
# printed constants (the head, the three directional heads, the macroscopic
# constant) relatively, and OUT.inv_diel_matrix against its largest entry.
# Used to compare eigensolvers of the interpolation (a build with another
# solver against the current one). Run by hand:
#
#   bash bench/interp/compare_runs.sh REFERENCE_SCREENMAT OTHER_SCREENMAT [build-dir [processes [folder]]]
#
# build-dir (default build) provides write_model_crystal; 4 processes by default.
set -euo pipefail
ref=$(readlink -f "$1")
other=$(readlink -f "$2")
cd "$(dirname "$0")/../.."
build=$(cd "${3:-build}" && pwd)
np=${4:-4}
top=${5:-/tmp/screenmat_compare_runs}
export OPENBLAS_NUM_THREADS=1
launch=(mpirun --oversubscribe -np "$np")
[ "$(id -u)" -eq 0 ] && launch+=(--allow-run-as-root)

# name | write_model_crystal options
models=(
  "example: 16 bands, 6x6x6, 12 Ry, time reversal|--bands 16 --grid 6 6 6 --ecut 12 --time-reversal"
  "8 bands, 4x4x4, 7 Ry|--bands 8 --grid 4 4 4"
  "24 bands, 4x4x4, 16 Ry|--bands 24 --grid 4 4 4 --ecut 16"
  "12 bands, 4x4x4, 10 Ry, two spins|--bands 12 --grid 4 4 4 --ecut 10 --spins 2"
  "16 bands, 6x6x6, 12 Ry, space group, origin on an atom|--bands 16 --grid 6 6 6 --ecut 12 --reduce space-group --origin atom"
  "GaAs, 16 bands, 6x6x6, 12 Ry, space group|--crystal gaas --bands 16 --grid 6 6 6 --ecut 12 --reduce space-group"
  "16 bands, planar 6x6x1, 12 Ry, two spins|--bands 16 --grid 6 6 1 --ecut 12 --spins 2"
  "12 bands, planar 8x8x1, 10 Ry|--bands 12 --grid 8 8 1 --ecut 10"
)

k=0
for entry in "${models[@]}"; do
  name=${entry%%|*}
  read -r -a opts <<<"${entry#*|}"
  k=$((k + 1))
  for which in ref other; do
    d="$top/model$k/$which"
    rm -rf "$d"
    mkdir -p "$d"
    "$build/tests/support/write_model_crystal" --dir "$d" "${opts[@]}" >/dev/null
    exe=$ref
    [ "$which" = other ] && exe=$other
    (cd "$d" && "${launch[@]}" "$exe" >screenmat.out)
  done
  /usr/bin/python3 - "$name" "$top/model$k/ref" "$top/model$k/other" <<'EOF'
import re, struct, sys

def constants(path):
    text = open(path + "/screenmat.out").read()
    text = text[text.index(" epsilon(1,1)="):]
    num = r"\(?\s*([-+0-9.E]+)"
    labels = ["epsilon(1,1)=", "epsilon_dir1(1,1)=", "epsilon_dir2(1,1)=", "epsilon_dir3(1,1)=",
              "1/epsilon^-1(1,1)="]
    out = []
    for label in labels:
        m = re.search(re.escape(label) + r"\s*" + num, text)
        out.append((label, m.group(1)))
    return out

def inverse(path):
    data = open(path + "/OUT.inv_diel_matrix", "rb").read()
    records, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        records.append(data[at + 4:at + 4 + n])
        at += n + 8
    m = records[4]
    vals = struct.unpack("<%dd" % (len(m) // 8), m)
    return [complex(vals[i], vals[i + 1]) for i in range(0, len(vals), 2)]

name, a, b = sys.argv[1:]
ca, cb = constants(a), constants(b)
differ, worst = 0, 0.0
for (label, x), (_, y) in zip(ca, cb):
    if x != y:
        differ += 1
        worst = max(worst, abs(float(x) - float(y)) / abs(float(x)))
ia, ib = inverse(a), inverse(b)
big = max(abs(z) for z in ia)
dinv = max(abs(x - y) for x, y in zip(ia, ib)) / big
print("%-58s constants differing %d of 5, largest relative %.1e; OUT.inv_diel_matrix %.1e of its largest entry"
      % (name, differ, worst, dinv))
for (label, x), (_, y) in zip(ca, cb):
    if x != y:
        print("    %-20s %s  %s" % (label, x, y))
EOF
done
