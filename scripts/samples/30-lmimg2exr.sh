#!/usr/bin/env bash
# Writes a sample raw image (colour, alpha, depth, normal, diffuse, velocity and
# object id in 64 x 64 tiles, shuffled as a renderer finishes them) and a legacy
# one, converts both with lmimg2exr and prints what it made.
# Usage: bash 30-lmimg2exr.sh <build dir> <sample dir>
#   Its files go to <sample dir>/lmimg2exr, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/lmimg2exr, which it first removes with everything in it" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=$2/lmimg2exr
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$build/tests/lmimg_synth" "$out/frame0001.lmimg" 640 360 64
"$build/tests/lmimg_synth" "$out/frame0002.lmimg" 320 180 32 -legacy
"$build/bin/lmimg2exr" "$out/frame*.lmimg" -info
"$build/bin/lmimg2exr" "$out/frame0001.lmimg" "$out/frame0001_half.exr" -half -compression piz -bufsize 1
echo
"$build/bin/lmimg2exr" "$out/frame*.lmimg" -sRGB
ls -l "$out"/frame*.exr
