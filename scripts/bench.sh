#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds (Release) and runs hubvalve-bench, each
# figure the median of three repetitions, with the resident-memory soak; the
# summary tables go to build/benchmarks.md, followed by whole hubvalve-find
# processes timed by scripts/process-bench.sh.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=unwrap).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HUBVALVE_BUILD_DIR:-$root/build}
bash "$root/scripts/setup-debian.sh"
bash "$root/scripts/build.sh"
"$build/bin/hubvalve-bench" --hv_soak=10000 --benchmark_min_time=0.5 \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --hv_markdown="$build/benchmarks.md" "$@"
# Whole hubvalve-find processes: start-up and a batch.
bash "$root/scripts/process-bench.sh" | tee -a "$build/benchmarks.md"
echo "summary: $build/benchmarks.md"
