#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz and
# runs each of them for the given number of seconds from its corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET ...]
#
# SECONDS_PER_TARGET defaults to 30; without target names every target runs.
# FUZZ_PARALLEL targets run at the same time (default: half the cores, at most 8).
# FUZZ_MAX_LEN, when set, caps the input length (longer corpus inputs are cut):
# the real UPF files make fuzz_upf slow, its small seeds do not.
# The corpus grows in build-fuzz/corpus/<target>; it is seeded on every run
# from model crystals written by write_model_crystal and from the real UPF
# files of $UPF_DATA_DIR (or ../shared/data/upf). A crash, sanitizer report,
# hang (10 s) or allocation beyond the limits leaves its input in
# build-fuzz/findings/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
shift || true
build=$root/build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCREENMAT_FUZZ=ON -DSCREENMAT_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all write_model_crystal -j"$(nproc)" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi

# Seeds: three small model crystals (one spin, two spins, a 2 x 2 x 2 grid) and the UPF files.
upf=${UPF_DATA_DIR:-}
if [ -z "$upf" ] && [ -d ../shared/data/upf ]; then upf=$(cd ../shared/data/upf && pwd); fi
seeds=$build/seeds
rm -rf "$seeds" && mkdir -p "$seeds/models"
export OPENBLAS_NUM_THREADS=1
(
  cd "$seeds/models"
  W=$build/tests/support/write_model_crystal
  mkdir -p a b c
  "$W" --dir a --bands 2 --grid 2 1 1 --ecut 2 --moment-source 0 >/dev/null
  "$W" --dir b --bands 2 --grid 1 1 2 --spins 2 --ecut 2 >/dev/null
  "$W" --dir c --bands 3 --grid 2 2 2 --ecut 2 --time-reversal >/dev/null
)
/usr/bin/python3 fuzz/make_corpus.py "$seeds/corpus" --model "$seeds/models/a" --model "$seeds/models/b" \
  --model "$seeds/models/c" ${upf:+--upf "$upf"}

mkdir -p "$build/corpus" "$build/findings" "$build/logs"
parallel=${FUZZ_PARALLEL:-$(( $(nproc) / 2 > 8 ? 8 : ($(nproc) / 2 > 0 ? $(nproc) / 2 : 1) ))}

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$seeds/corpus/$t"
  # A dictionary of tokens the target's format uses, when there is one.
  local dict=""
  case $t in
    fuzz_upf) dict=fuzz_upf.dict ;;
    fuzz_free_read | fuzz_keyword_search | fuzz_atom_config | fuzz_rpa_input | fuzz_geometry | fuzz_gridxsf) dict=text_input.dict ;;
    fuzz_band_data | fuzz_wavefunction | fuzz_plane_wave_matrices | fuzz_momentum | fuzz_screenmat_setup) dict=multi_file.dict ;;
  esac
  # The set-up target starts MPI, whose own allocations live until the end.
  if [ "$t" = fuzz_screenmat_setup ]; then export LSAN_OPTIONS=suppressions=$root/fuzz/lsan_mpi.supp; fi
  # Standard output is closed: the readers' console lines are no findings.
  if "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
      -close_fd_mask=1 -print_final_stats=1 ${FUZZ_MAX_LEN:+-max_len=$FUZZ_MAX_LEN} -artifact_prefix="$build/findings/$t-" ${dict:+-dict="$root/fuzz/$dict"} \
      "$build/corpus/$t" "$seeds/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    echo "ok" >"$build/logs/$t.status"
  else
    echo "FAILED" >"$build/logs/$t.status"
  fi
}
export -f run_one
export build seeds seconds root
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The targets write their input files at every execution: keep them in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

echo "fuzzing ${#targets[@]} target(s), ${seconds} s each, ${parallel} at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'

status=0
printf '%-22s %14s %8s  %s\n' target executions corpus result
for t in "${targets[@]}"; do
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  ncorp=$(ls "$build/corpus/$t" | wc -l)
  result=$(cat "$build/logs/$t.status")
  printf '%-22s %14s %8s  %s\n' "$t" "${execs:-?}" "$ncorp" "$result"
  if [ "$result" != ok ]; then
    status=1
    grep -E 'ERROR|SUMMARY|Test unit written|runtime error|terminate' "$build/logs/$t.log" | head -8 | sed 's/^/    /'
  fi
done
exit $status
