#!/usr/bin/env bash
# Installs what building hubvalve needs on Debian 12, only where it is missing.
# Runs apt-get as root, through sudo otherwise.
set -euo pipefail

packages=(g++ cmake make pkg-config libopencv-dev qtbase5-dev libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libjpeg62-turbo-dev
          libpng-dev libtiff-dev)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
