#!/usr/bin/env bash
# Times whole hubvalve-find processes with /usr/bin/time: one sample view and
# the eight in one process, against the four-model sample library (built by
# scripts/build.sh). Each figure is the median of RUNS runs after one warm-up
# run that also stores the models' floors; prints the shared libraries the
# program loads beside them.
#   RUNS          runs counted per case (default 11)
#   HUBVALVE_BUILD_DIR  the build folder (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HUBVALVE_BUILD_DIR:-$root/build}
runs=${RUNS:-11}
find=$build/bin/hubvalve-find
library=$build/samples/library
views=$build/samples/views
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() {
  sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# One case: its name, then the program's arguments.
measure() {
  local name=$1
  shift
  "$find" "$@" >/dev/null 2>&1
  : >"$scratch/times"
  for _ in $(seq "$runs"); do
    /usr/bin/time -a -o "$scratch/times" -f "%e %U %S %M" "$find" "$@" >/dev/null 2>&1
  done
  local wall cpu peak
  wall=$(awk '{print $1}' "$scratch/times" | median)
  cpu=$(awk '{print $2 + $3}' "$scratch/times" | median)
  peak=$(awk '{print $4 / 1024}' "$scratch/times" | median)
  printf '| %s | %s s | %s s | %.1f MiB |\n' "$name" "$wall" "$cpu" "$peak"
}

echo "hubvalve-find, whole process, median of $runs runs ($(ldd "$find" | wc -l) shared libraries):"
echo "| case | wall | CPU | peak memory |"
echo "|---|---|---|---|"
measure "one view" --models "$library" "$views/wheel-2-5spokes-turn-68.png"
measure "the eight views" --models "$library" "$views"
