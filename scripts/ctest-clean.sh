#!/usr/bin/env bash
# Runs ctest (in the current build folder, with the arguments given) with
# TMPDIR set to a fresh folder, and fails when a test leaves anything in it.
set -uo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/hubvalve-ctest-XXXXXX")
# Qt keeps its runtime folder under TMPDIR when XDG_RUNTIME_DIR is unset: a
# folder of the session, not a file a test left, so it gets one of its own.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/hubvalve-runtime-XXXXXX")
TMPDIR="$scratch" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime}" ctest "$@"
status=$?
left=$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -20)
rm -rf "$scratch" "$runtime"
if [ -n "$left" ]; then
  echo "ctest-clean: the tests left files in their temporary folder:" >&2
  echo "$left" | sed 's/^/  /' >&2
  exit 1
fi
exit $status
