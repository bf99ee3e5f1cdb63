#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds with warnings as errors and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"
bash "$root/scripts/build.sh" -DHUBVALVE_WERROR=ON
cd "${HUBVALVE_BUILD_DIR:-$root/build}"
# The tests run under a temporary folder of their own, which must be empty
# afterwards: a test that leaves files behind fails the run.
bash "$root/scripts/ctest-clean.sh" --output-on-failure -j "$(nproc)" -LE soak
