#!/usr/bin/env bash
# Runs the tests again under sanitizers, each configuration in its own build
# folder: the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan, leak detection on), the concurrency tests with ThreadSanitizer
# (build-tsan). Any sanitizer report fails the script, and so does a file a
# test leaves in its temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
supp=$root/scripts/sanitizers
jobs=$(nproc)
bash "$root/scripts/setup-debian.sh"

# Optimised with debug info: sanitized runs stay quick and reports name lines.
common=(-DHUBVALVE_WERROR=ON -DHUBVALVE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)

# Each stage runs in a subshell of its own (its exports stay there) and is called
# as a plain command, so set -e holds inside it: a failed build stops the script
# before ctest, where `(asan) && (tsan)` would have carried on.
asan() (
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1
  export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp
  HUBVALVE_BUILD_DIR=$root/build-asan bash "$root/scripts/build.sh" "${common[@]}" \
    -DHUBVALVE_SANITIZE="address;undefined"
  cd "$root/build-asan"
  bash "$root/scripts/ctest-clean.sh" --output-on-failure -j "$jobs" -LE 'soak|memory'
)

tsan() (
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp
  local build=$root/build-tsan
  cmake -S "$root" -B "$build" "${common[@]}" -DHUBVALVE_SANITIZE=thread >/dev/null
  # Only the binaries that race: the rest of the suite gains nothing from ThreadSanitizer.
  local targets
  targets=$(find "$root/tests" -name CMakeLists.txt -exec awk '
    /add_hubvalve_test\(/ { sub(/.*add_hubvalve_test\(/, ""); sub(/[ )].*/, ""); name = $0 }
    /LABELS.*concurrency/ { print name }' {} +)
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $targets
  cd "$build"
  bash "$root/scripts/ctest-clean.sh" --output-on-failure -j "$jobs" -L concurrency --no-tests=error
)

case "${1:-all}" in
  asan) asan ;;
  tsan) tsan ;;
  all)
    asan
    tsan
    ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
