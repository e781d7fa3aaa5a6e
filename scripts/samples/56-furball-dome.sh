#!/usr/bin/env bash
# lumohost render through the dome camera: the fur ball seen close up through a 200 degree
# equidistant fisheye, to a PNG.
# Usage: bash 56-furball-dome.sh <build dir> <sample dir>
#   Its files go to <sample dir>/furball-dome, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/furball-dome, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/furball-dome
host=$build/bin/lumohost
fur=$build/plugins/lumofur2009.so
cam=$build/plugins/lumodomecamera2009.so
if [ ! -x "$host" ] || [ ! -f "$fur" ] || [ ! -f "$cam" ]; then
  echo "lumohost, lumofur2009.so or lumodomecamera2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
threads=$(nproc)
echo "\$ lumohost sample-scene furball-dome -o furball-dome.scene lumofur2009.so lumodomecamera2009.so"
"$host" sample-scene furball-dome -o "$out/furball-dome.scene" "$fur" "$cam"
echo "\$ lumohost render --size 384x384 --threads $threads --stats -o furball-dome.png furball-dome.scene lumofur2009.so lumodomecamera2009.so"
"$host" render --size 384x384 --threads "$threads" --stats -o "$out/furball-dome.png" \
  "$out/furball-dome.scene" "$fur" "$cam"
echo "image: $out/furball-dome.png"
