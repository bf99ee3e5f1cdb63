#!/usr/bin/env bash
# Times hubvalve-run on a batch of synthetic 2448x2048 wheels with
# classification on, against the plug-in's own run time measured in the same
# runs (the "ms" of each stdout line), and prints a table for
# docs/benchmarks.md. Usage: scripts/batch-bench.sh [images, default 50].
# Needs a Release build (scripts/build.sh) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HUBVALVE_BUILD_DIR:-$root/build}
count=${1:-50}
id=9401  # a background id no sample uses
work=$(mktemp -d)
background="$build/bin/backGround/$id.BMP"
trap 'rm -rf "$work" "$background"' EXIT

spokes=$(python3 -c "print(','.join(str(3 + i % 8) for i in range($count)))")
"$build/bin/hubvalve-synth" --out "$work/in" --seed 7 --spokes "$spokes" --size 2448x2048 \
  --background-id $id >/dev/null
cp "$work/in/backGround/$id.BMP" "$background"

# label, then hubvalve-run's flags; the wall time goes to $work/<label>.wall
timed() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$build/bin/hubvalve-run" --job "$work/in/job.json" --out "$work/out-$label" -q "$@" \
    >"$work/$label.jsonl"
  end=$(date +%s.%N)
  echo "$start $end" >"$work/$label.wall"
}
timed default-j1
timed default-j8 -j 8
timed json-j1 --outputs json
timed level6-j1 --png-level 6

python3 - "$work" "$count" "$(nproc)" <<'PY'
import json, sys
work, count, cores = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def load(label):
    start, end = map(float, open(f"{work}/{label}.wall").read().split())
    runs = [json.loads(line) for line in open(f"{work}/{label}.jsonl")]
    assert len(runs) == count and all(r["result"] for r in runs), label
    mean = lambda key: sum(r["ms"][key] for r in runs) / count
    return (end - start) * 1000 / count, mean("read"), mean("run"), mean("write")
rows = {label: load(label) for label in ("default-j1", "default-j8", "json-j1", "level6-j1")}
print(f"{count} images 2448x2048, classification on, {cores} cores\n")
print("| batch | wall ms per image | read ms | plug-in run ms | write ms | ratio | goal |")
print("|---|---|---|---|---|---|---|")
wall1, read1, run1, _ = rows["default-j1"]
goals = {
    "default-j1": (wall1 / run1, "wall / plug-in run", "<= 10"),
    "default-j8": (wall1 / rows["default-j8"][0], "speed-up over -j 1", ">= 6 on 8 cores"),
    "json-j1": (rows["json-j1"][0] / (rows["json-j1"][1] + rows["json-j1"][2]),
                "wall / (read + run)", "<= 3"),
    "level6-j1": (rows["level6-j1"][0] / rows["level6-j1"][2], "wall / plug-in run", "-"),
}
for label, (wall, read, run, write) in rows.items():
    ratio, what, goal = goals[label]
    print(f"| {label} | {wall:.0f} | {read:.0f} | {run:.0f} | {write:.0f} | {ratio:.1f} ({what}) | {goal} |")
PY
