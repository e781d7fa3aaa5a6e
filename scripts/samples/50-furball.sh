#!/usr/bin/env bash
# lumohost render: writes a fur ball scene (an icosphere carrying the fur plug-in's object) and
# a moving one, and renders them through the built plug-in into PNG images, still and with
# motion blur.
# Usage: bash 50-furball.sh <build dir> <sample dir>
set -euo pipefail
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
echo "\$ lumohost render --size 512x512 --threads $threads --stats -o furball.png furball.scene lumofur2009.so"
"$host" render --size 512x512 --threads "$threads" --stats -o "$out/furball.png" "$out/furball.scene" "$fur"
echo "\$ lumohost render --size 512x512 --threads $threads --motion-blur --stats -o furball-blur.png furball-moving.scene lumofur2009.so"
"$host" render --size 512x512 --threads "$threads" --motion-blur --stats -o "$out/furball-blur.png" \
  "$out/furball-moving.scene" "$fur"
echo "images: $out/furball.png (still) and $out/furball-blur.png (motion blur)"
