#!/usr/bin/env bash
# The fur ball: writes the sample scene (a ball with the fur plug-in's fur created on it) and a
# moving one, draws the still one's viewport (perspective and orthographic), and renders both
# through the built plug-in into PNG images, still and with motion blur.
# Usage: bash 50-furball.sh <build dir> <sample dir>
#   Its files go to <sample dir>/furball, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/furball, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/furball
host=$build/bin/lumohost
fur=$build/plugins/lumofur2009.so
if [ ! -x "$host" ] || [ ! -f "$fur" ]; then
  echo "lumohost or lumofur2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
threads=$(nproc)
echo "\$ lumohost sample-scene furball -o furball.scene lumofur2009.so"
"$host" sample-scene furball -o "$out/furball.scene" "$fur"
echo "\$ lumohost sample-scene furball-moving -o furball-moving.scene lumofur2009.so"
"$host" sample-scene furball-moving -o "$out/furball-moving.scene" "$fur"
echo "\$ lumohost view -plugin lumofur2009.so furball.scene furball-view.png"
"$host" view -plugin "$fur" "$out/furball.scene" "$out/furball-view.png"
echo "\$ lumohost view -plugin lumofur2009.so furball.scene furball-top.png -ortho -size 400x400"
"$host" view -plugin "$fur" "$out/furball.scene" "$out/furball-top.png" -ortho -size 400x400
echo "\$ lumohost render --size 512x512 --threads $threads --stats -o furball.png furball.scene lumofur2009.so"
"$host" render --size 512x512 --threads "$threads" --stats -o "$out/furball.png" "$out/furball.scene" "$fur"
echo "\$ lumohost render --size 512x512 --threads $threads --motion-blur --stats -o furball-blur.png furball-moving.scene lumofur2009.so"
"$host" render --size 512x512 --threads "$threads" --motion-blur --stats -o "$out/furball-blur.png" \
  "$out/furball-moving.scene" "$fur"
echo "viewport: $out/furball-view.png, $out/furball-top.png; rendered: $out/furball.png (still)," \
  "$out/furball-blur.png (motion blur)"
