#!/usr/bin/env bash
# Renders a POV-Ray wheel set: scenes from tools/povray/wheel_scene.py, POV-Ray's
# 8-bit PNG, which optipng rewrites losslessly as 8-bit grey (every scene is
# grey, so red, green and blue are equal) and zopflipng then packs tighter. Deterministic: no jitter,
# the set and seed decide every scene. With no arguments both committed sets:
#   bash scripts/render-povray.sh                      # development (seed 11) and held-out (seed 23)
#   bash scripts/render-povray.sh SET SEED [OUT_DIR]   # one set
# POVRAY_JOBS renders run side by side (one thread each, default 6).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  bash "$0" development 11 "$here/tests/data/povray/development"
  bash "$0" held-out 23 "$here/tests/data/povray/held-out"
  exit 0
fi
set_name=$1
seed=$2
out=${3:-$here/tests/data/povray/$set_name}
jobs=${POVRAY_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only this script needs the renderer, the optimisers and the scene generator's interpreter.
bash "$here/scripts/setup-debian.sh" povray optipng zopfli python3
python3 "$here/tools/povray/wheel_scene.py" --set "$set_name" --seed "$seed" \
  --types 24 --taught 20 --views 5 --out "$work"
mkdir -p "$out"
rm -f "$out"/*.png
render() {
  local scene=$1 out=$2 name
  name=$(basename "$scene" .pov)
  povray +I"$scene" +O"$out/$name.png" +W1280 +H1024 -D -V +WT1 \
    +FN8 +A0.1 +AM2 +R2 -J 2>"$scene.log" ||
    { cat "$scene.log" >&2; return 1; }
  optipng -quiet -o2 "$out/$name.png"
  zopflipng -y "$out/$name.png" "$out/$name.png" >/dev/null
}
export -f render
ls "$work"/*.pov | xargs -P "$jobs" -I{} bash -c 'render "$1" "$2"' _ {} "$out"
cp "$work/truth.json" "$out/truth.json"
echo "render-povray: $(ls "$out"/*.png | wc -l) images in $out"
