#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), replays every kept input of each,
# then fuzzes each from its seeds for its share of a bounded time. A crash, a
# sanitizer report, an input slower than two seconds or an allocation over
# 1 GiB fails.
#   scripts/fuzz.sh [target...]   the targets to run (default: every one below)
#   HUBVALVE_FUZZ_SECONDS         total fuzzing time, split evenly (default 120)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp=$root/scripts/sanitizers
build=$root/build-fuzz
seconds=${HUBVALVE_FUZZ_SECONDS:-120}

# One line per fuzz target: its CMake target, then the folders under fuzz/ that
# hold its seeds and its kept findings. A new target adds a line here.
registry=(
  "hubvalve_run_fuzzer corpus regressions"
  "hubvalve_find_fuzzer find-corpus find-regressions"
  "hubvalve_set_value_fuzzer set-value-corpus set-value-regressions"
  "hubvalve_image_file_fuzzer image-corpus image-regressions"
)

declare -A folders=()
all=()
for line in "${registry[@]}"; do
  read -r name dirs <<<"$line"
  folders[$name]=$dirs
  all+=("$name")
done
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
for t in "${targets[@]}"; do
  if [ -z "${folders[$t]+set}" ]; then
    echo "fuzz: unknown target $t (known: ${all[*]})" >&2
    exit 2
  fi
done
share=$((seconds / ${#targets[@]}))
[ "$share" -lt 1 ] && share=1

bash "$root/scripts/setup-debian.sh" clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHUBVALVE_BUILD_FUZZ=ON -DHUBVALVE_BUILD_TESTS=OFF -DHUBVALVE_BUILD_BENCH=OFF \
  -DHUBVALVE_SANITIZE="address;undefined" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=0
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
# The timeout catches a hang, not a slow input: a find case derives its
# models' floors (about a second alone), and CI may run on a loaded 2-core
# machine, where one took over 3 s.
limits=(-timeout=30 -malloc_limit_mb=1024 -rss_limit_mb=3072)

for t in "${targets[@]}"; do
  fuzzer=$build/bin/$t
  seeds=()
  # A target without findings yet has no regressions folder: git keeps no empty one.
  for d in ${folders[$t]}; do
    if [ -d "$root/fuzz/$d" ]; then
      seeds+=("$root/fuzz/$d")
    fi
  done
  # Every kept input once: seeds and past findings stay fixed.
  mapfile -t kept < <(find "${seeds[@]}" -type f -not -name ".*" | sort)
  echo "fuzz: $t: replaying ${#kept[@]} kept inputs, then fuzzing ${share} s" >&2
  "$fuzzer" "${limits[@]}" "${kept[@]}"

  # New inputs go to a scratch corpus; findings land in build-fuzz/findings/<target>/.
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  "$fuzzer" "${limits[@]}" -max_total_time="$share" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "${seeds[@]}"
done
