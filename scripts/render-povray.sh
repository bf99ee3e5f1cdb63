#!/usr/bin/env bash
# Renders the POV-Ray held-out wheel set into tests/data/povray/ (or $1):
# scenes from tools/povray/wheel_scene.py, POV-Ray's grey output, rewritten
# as 8-bit grey PNG. Deterministic: no jitter, the seed decides every scene.
#   bash scripts/render-povray.sh [OUT_DIR] [SEED]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/data/povray}
seed=${2:-2026}
threads=${POVRAY_THREADS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only this script needs the renderer and the scene generator's interpreter.
bash "$here/scripts/setup-debian.sh" povray python3
python3 "$here/tools/povray/wheel_scene.py" --seed "$seed" --types 5 --views 5 --out "$work"
mkdir -p "$out"
for scene in "$work"/*.pov; do
  name=$(basename "$scene" .pov)
  povray +I"$scene" +O"$work/$name.16.png" +W1280 +H1024 -D -V +WT"$threads" \
    Grayscale_Output=true +FN +A0.1 +AM2 +R2 -J 2>"$work/$name.log" ||
    { cat "$work/$name.log" >&2; exit 1; }
  python3 "$here/tools/povray/gray8.py" "$work/$name.16.png" "$out/$name.png"
done
cp "$work/truth.json" "$out/truth.json"
echo "render-povray: $(ls "$out"/*.png | wc -l) images in $out"
