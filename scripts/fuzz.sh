#!/usr/bin/env bash
# Builds the run fuzzer with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), replays every kept finding, then
# fuzzes from the committed seeds for a bounded time. A crash, a sanitizer
# report, an input slower than two seconds or an allocation over 1 GiB fails.
#   HUBVALVE_FUZZ_SECONDS  fuzzing time (default 120)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp=$root/scripts/sanitizers
build=$root/build-fuzz
seconds=${HUBVALVE_FUZZ_SECONDS:-120}
bash "$root/scripts/setup-debian.sh" clang-14 libclang-rt-14-dev

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHUBVALVE_BUILD_FUZZ=ON -DHUBVALVE_BUILD_TESTS=OFF -DHUBVALVE_BUILD_BENCH=OFF \
  -DHUBVALVE_SANITIZE="address;undefined" >/dev/null
cmake --build "$build" -j "$(nproc)" --target hubvalve_run_fuzzer
fuzzer=$build/bin/hubvalve_run_fuzzer

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=0
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
limits=(-timeout=2 -malloc_limit_mb=1024 -rss_limit_mb=3072)

# Every kept input once: seeds and past findings stay fixed.
mapfile -t kept < <(find "$root/fuzz/corpus" "$root/fuzz/regressions" -type f -not -name ".*" | sort)
"$fuzzer" "${limits[@]}" "${kept[@]}"

# New inputs go to a scratch corpus; findings land in build-fuzz/findings/.
mkdir -p "$build/corpus" "$build/findings"
"$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/corpus" "$root/fuzz/corpus" "$root/fuzz/regressions"
