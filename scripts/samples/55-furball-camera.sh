#!/usr/bin/env bash
# lumohost render through the physical camera: the fur ball seen by a physical camera with depth
# of field through a six-bladed aperture, barrel (cubic) distortion and vignetting, to a PNG.
# Usage: bash 55-furball-camera.sh <build dir> <sample dir>
#   Its files go to <sample dir>/furball-camera, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/furball-camera, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/furball-camera
host=$build/bin/lumohost
fur=$build/plugins/lumofur2009.so
cam=$build/plugins/lumophysicalcamera2009.so
if [ ! -x "$host" ] || [ ! -f "$fur" ] || [ ! -f "$cam" ]; then
  echo "lumohost, lumofur2009.so or lumophysicalcamera2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
threads=$(nproc)
echo "\$ lumohost sample-scene furball-camera -o furball-camera.scene lumofur2009.so lumophysicalcamera2009.so"
"$host" sample-scene furball-camera -o "$out/furball-camera.scene" "$fur" "$cam"
echo "\$ lumohost render --size 384x384 --threads $threads --pixel-samples 16 --stats -o furball-camera.png furball-camera.scene lumofur2009.so lumophysicalcamera2009.so"
"$host" render --size 384x384 --threads "$threads" --pixel-samples 16 --stats -o "$out/furball-camera.png" \
  "$out/furball-camera.scene" "$fur" "$cam"
echo "image: $out/furball-camera.png"
