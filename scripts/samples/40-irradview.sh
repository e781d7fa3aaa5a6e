#!/usr/bin/env bash
# irradview: makes irradiance maps of every file version (1 to 11) with the project's own
# writers, merges them all into one version-11 map, and reloads the result.
# Usage: bash 40-irradview.sh <build dir> <sample dir>
#   Its files go to <sample dir>/irradview, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/irradview, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/irradview
viewer=$build/bin/irradview
maker=$build/bin/irradmap_sample_files
if [ ! -x "$viewer" ] || [ ! -x "$maker" ]; then
  echo "irradview or irradmap_sample_files not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
"$maker" "$out" 5000
args=()
for f in "$out"/v*.lmmap; do args+=(-load "$f"); done
echo "\$ irradview ${#args[@]} arguments ... -save merged.lmmap -nodisplay"
# Progress lines are redrawn in place with carriage returns; show them one per line.
"$viewer" "${args[@]}" -save "$out/merged.lmmap" -nodisplay | tr '\r' '\n' \
  | grep -v -E '^Adding samples\.\.\.([0-9.]*)$' || true
size=$(stat -c %s "$out/merged.lmmap")
echo "merged.lmmap: $size bytes, $(( (size - 88) / 84 )) samples"
echo "\$ irradview -load merged.lmmap -nodisplay"
"$viewer" -load "$out/merged.lmmap" -nodisplay | tr '\r' '\n' | tail -n 2
echo "\$ irradview -load missing.lmmap -nodisplay"
set +e
"$viewer" -load "$out/missing.lmmap" -nodisplay
echo "exit code $?"
