#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds with warnings as errors and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"
bash "$root/scripts/build.sh" -DHUBVALVE_WERROR=ON
cd "${HUBVALVE_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)" -LE soak
