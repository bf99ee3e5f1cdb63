#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and runs the plug-in through the
# command-line host on the bundled sample job, then the finder with what that
# job taught on new images of the same wheels. Prints where the results are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HUBVALVE_BUILD_DIR:-$root/build}
# The set-up and the build speak only when they fail: the log keeps the rest.
mkdir -p "$build"
log=$build/demo-build.log
if ! { bash "$root/scripts/setup-debian.sh" && bash "$root/scripts/build.sh"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "demo: the set-up or build failed (the whole log: $log)" >&2
  exit 2
fi
bin=$build/bin
echo "built:    $bin (log: $log)"

samples=$root/samples
# The plug-in reads stored backgrounds from backGround/ beside the host program
# (the build copies them too; this keeps a stale build tree right).
mkdir -p "$bin/backGround"
cp "$samples"/backGround/* "$bin/backGround/"

out=$build/demo-out
status=0
"$bin/hubvalve-run" --job "$samples/job.json" --out "$out" --report || status=$?
echo
echo "plug-in:  $bin/libhubvalve.so"
echo "job:      $samples/job.json"
echo "results:  $out/<image name>/ (result.json, image.png, templates, baseImage/weightMat, report.png)"
echo "open first, one picture per wheel (markers, polar strip, templates, baseImage, weightMat):"
for report in "$out"/*/report.png; do
  [ -f "$report" ] && echo "          $report"
done
if [ -f "$samples/truth.json" ]; then
  echo "truth:    $samples/truth.json (rendered angles: valveColumn ~ valveOffset, withinColumns ~ withinOffset)"
fi
case $status in
  0) echo "every run returned true" ;;
  1) echo "some runs returned false: see result.json and its log in each folder" ;;
  *) exit "$status" ;;
esac

# The taught folders are a model library: find the valve on the same wheels
# turned to other rotations (the build renders them into samples/views).
views=$build/samples/views
finds=$build/demo-find
echo
find_status=0
"$bin/hubvalve-find" --job "$views/find.json" --models "$out" --out "$finds" --report ||
  find_status=$?
echo
echo "finder:   $bin/hubvalve-find, library $out (one model per taught wheel)"
echo "images:   $views/*.png (truth: $views/truth.json, valveAngleDeg ~ valveAngle)"
echo "results:  $finds/<image name>/ (find.json, report.png); open first:"
for report in "$finds"/*/report.png; do
  [ -f "$report" ] && echo "          $report"
done
case $find_status in
  0) echo "every image got its model and valve" ;;
  1) echo "some images fit no model: see find.json and report.png in their folders" ;;
  *) exit "$find_status" ;;
esac
