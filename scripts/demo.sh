#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and prints the plug-in's parameter schema.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"
bash "$root/scripts/build.sh"
echo "built: ${HUBVALVE_BUILD_DIR:-$root/build}/bin/libhubvalve.so"
