#!/usr/bin/env bash
# lumohost render with a multi-matte element: the fur ball with the ball in the red matte and
# the fur in the green one; the element's image is written beside the beauty image.
# Usage: bash 57-furball-matte.sh <build dir> <sample dir>
#   Its files go to <sample dir>/furball-matte, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/furball-matte, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/furball-matte
host=$build/bin/lumohost
fur=$build/plugins/lumofur2009.so
matte=$build/plugins/chanmatte2009.so
if [ ! -x "$host" ] || [ ! -f "$fur" ] || [ ! -f "$matte" ]; then
  echo "lumohost, lumofur2009.so or chanmatte2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
threads=$(nproc)
echo "\$ lumohost sample-scene furball-matte -o furball-matte.scene lumofur2009.so chanmatte2009.so"
"$host" sample-scene furball-matte -o "$out/furball-matte.scene" "$fur" "$matte"
echo "\$ lumohost render --size 384x384 --threads $threads --pixel-samples 4 -o furball.png furball-matte.scene lumofur2009.so chanmatte2009.so"
"$host" render --size 384x384 --threads "$threads" --pixel-samples 4 -o "$out/furball.png" \
  "$out/furball-matte.scene" "$fur" "$matte"
echo "images: $out/furball.png, $out/furball.MultiMatteElement.png"
