#!/usr/bin/env bash
# On demand, not in CI: applies each named one-line mutation of the arithmetic
# that decides pixels to a scratch copy of the tracked sources, rebuilds, and
# checks that the fast test run (everything but the soak, accuracy and bench
# labels) fails on it. Prints every mutation's fate and exits 1 when any survives.
#   scripts/mutants.sh [name...]   only the named mutations
#   HUBVALVE_MUTANTS_DIR           scratch folder (default build-mutants)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${HUBVALVE_MUTANTS_DIR:-$root/build-mutants}
jobs=$(nproc)

# name | file | text to replace (exactly one line holds it) | replacement
mutations=(
  "column-rounds|locator/strip_templates.cpp|(static_cast<double>(angleDeg) / 360.0));|(static_cast<double>(angleDeg) / 360.0) + 0.5);"
  "column-in-float|locator/strip_templates.cpp|static_cast<double>(angleNum) * (static_cast<double>(angleDeg) / 360.0)|static_cast<float>(angleNum) * (angleDeg / 360.f)"
  "hub-truncates|locator/valve_geometry.cpp|cv::Point(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)))|cv::Point(static_cast<int>(p.x), static_cast<int>(p.y))"
  "hub-rounds-away|locator/valve_geometry.cpp|cv::Point(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)))|cv::Point(static_cast<int>(std::round(p.x)), static_cast<int>(std::round(p.y)))"
  "seam-fold-inclusive|locator/within_offset.cpp|delta > static_cast<float>((barNum - 1) * period)|delta >= static_cast<float>((barNum - 1) * period)"
  "fold-window-inclusive|locator/within_offset.cpp|delta > static_cast<float>(-period) && delta < 0.f|delta >= static_cast<float>(-period) && delta < 0.f"
  "ring-half-width-float|locator/valve_geometry.cpp|static_cast<float>(fullWidth / 2)|static_cast<float>(fullWidth) / 2.f"
  "template-width-rounds|locator/strip_templates.cpp|static_cast<int>(2.f * radius),|static_cast<int>(2.f * radius + 0.5f),"
  "sample-index-rounds|polar/polar_sampling.cpp|const int i = static_cast<int>(v);|const int i = static_cast<int>(v + Real(0.5));"
  "trig-step-in-float|polar/trig_table_cache.cpp|const double step = 6.283185307179586 / static_cast<double>(sampleCount);|const double step = 6.283185307179586f / static_cast<double>(sampleCount);"
  "ring-mask-centre-truncates|background/ring_mask.cpp|const cv::Point centrePx(cvRound(centre.x), cvRound(centre.y));|const cv::Point centrePx(static_cast<int>(centre.x), static_cast<int>(centre.y));"
  "warp-sum-not-rounded|background/cubic_warp.cpp|return (sum + (1 << (kWeightBits - 1))) >> kWeightBits;|return sum >> kWeightBits;"
  "palette-gray-not-rounded|plugin/bmp_gray_reader.cpp|(e[0] * kBlue + e[1] * kGreen + e[2] * kRed + (1 << (kShift - 1))) >> kShift);|(e[0] * kBlue + e[1] * kGreen + e[2] * kRed) >> kShift);"
)

selected=("$@")
src=$work/src
build=$work/build
mkdir -p "$src"
# The tree as it is now: uncommitted edits and new files git does not ignore included.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --) | tar -xf - -C "$src"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHUBVALVE_WERROR=ON >/dev/null
build_and_test() {
  cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || return 2
  (cd "$build" && ctest -j "$jobs" -LE 'soak|memory|accuracy|bench' >"$work/test.log" 2>&1)
}
echo "mutants: building the unmutated copy" >&2
if ! build_and_test; then
  echo "mutants: the unmutated copy does not pass; see $work/build.log and $work/test.log" >&2
  exit 2
fi

survivors=()
for entry in "${mutations[@]}"; do
  IFS='|' read -r name file from to <<<"$entry"
  if [ ${#selected[@]} -gt 0 ] && [[ " ${selected[*]} " != *" $name "* ]]; then
    continue
  fi
  target=$src/$file
  cp "$target" "$work/original"
  # Literal text, not a pattern: escape what sed would read as one.
  from_re=$(printf '%s' "$from" | sed 's/[][\.*^$/]/\\&/g')
  to_re=$(printf '%s' "$to" | sed 's/[\&/]/\\&/g')
  sed -i "s/$from_re/$to_re/" "$target"
  changed=$(diff "$work/original" "$target" | grep -c '^>' || true)
  if [ "$changed" -ne 1 ]; then
    echo "mutants: $name: expected one changed line in $file, got $changed" >&2
    cp "$work/original" "$target"
    exit 2
  fi
  status=0
  build_and_test || status=$?
  cp "$work/original" "$target"
  case $status in
    0)
      echo "SURVIVED  $name ($file)"
      survivors+=("$name")
      ;;
    2) echo "killed    $name ($file): does not build" ;;
    *) echo "killed    $name ($file): $(grep -c 'Failed\|\*\*\*Exception\|Timeout' "$work/test.log" || true) tests fail" ;;
  esac
done
# Leave the copy as the tree is, so the next run rebuilds little.
cmake --build "$build" -j "$jobs" >/dev/null 2>&1 || true
if [ ${#survivors[@]} -gt 0 ]; then
  echo "mutants: ${#survivors[@]} survived: ${survivors[*]}"
  exit 1
fi
echo "mutants: every mutation was caught"
