#!/usr/bin/env bash
# lumohost render of the outdoor scene: a block, a pillar and a ball on a ground, lit by the
# sun and seen under its sky as the environment map, at morning, noon and evening sun
# positions (frames 0, 1 and 2 of one scene), to three PNG images.
# Usage: bash 65-outdoor.sh <build dir> <sample dir>
#   Its files go to <sample dir>/outdoor, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/outdoor, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/outdoor
host=$build/bin/lumohost
sky=$build/plugins/lumosky2009.so
cam=$build/plugins/lumophysicalcamera2009.so
if [ ! -x "$host" ] || [ ! -f "$sky" ] || [ ! -f "$cam" ]; then
  echo "lumohost, lumosky2009.so or lumophysicalcamera2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
threads=$(nproc)
echo "\$ lumohost sample-scene outdoor -o outdoor.scene lumosky2009.so lumophysicalcamera2009.so"
"$host" sample-scene outdoor -o "$out/outdoor.scene" "$sky" "$cam"
frame=0
for when in morning noon evening; do
  echo "\$ lumohost render --size 480x320 --threads $threads --frame $frame -o outdoor-$when.png outdoor.scene lumosky2009.so lumophysicalcamera2009.so"
  "$host" render --size 480x320 --threads "$threads" --frame "$frame" -o "$out/outdoor-$when.png" \
    "$out/outdoor.scene" "$sky" "$cam"
  frame=$((frame + 1))
done
echo "images: $out/outdoor-morning.png $out/outdoor-noon.png $out/outdoor-evening.png"
