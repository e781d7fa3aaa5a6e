#!/usr/bin/env bash
# lumohost render with IES lights: three photometric files written here (a downlight with a
# disc-shaped opening, an asymmetric wall washer with a rectangular one, a narrow point
# spot with tilt data), a scene built with the IES light's creation mode, and the render with
# the lights' soft shadows, to a PNG.
# Usage: bash 60-ies-lights.sh <build dir> <sample dir>
#   Its files go to <sample dir>/ies-lights, which it first removes with everything in it.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/ies-lights, which it first removes with everything in it" >&2
  exit 2
fi
build=$1
out=$2/ies-lights
host=$build/bin/lumohost
ies=$build/plugins/lumoieslight2009.so
if [ ! -x "$host" ] || [ ! -f "$ies" ]; then
  echo "lumohost or lumoieslight2009.so not built; skipped"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"

# Numbers n per line from a list on stdin.
wrap() { awk -v n="$1" '{ printf "%s%s", $0, (NR % n == 0 ? "\n" : " ") } END { if (NR % n) print "" }'; }

# Downlight: type C, rotationally symmetric, 0-90 degrees, a cosine-cubed beam, disc 15 cm.
{
  printf 'IESNA:LM-63-2002\n[TEST] Lumo sample downlight\n[MANUFAC] Lumo samples\n[LUMCAT] DL-150\n'
  printf '[LUMINAIRE] recessed downlight, 150 mm opening\nTILT=NONE\n'
  printf '1 1500 1 19 1 1 2 -0.15 0 0\n1 1 18\n'
  seq 0 5 90 | wrap 10
  echo 0
  seq 0 5 90 | awk '{ c = cos($1 * 3.14159265 / 180); printf "%.1f\n", 1400 * c * c * c }' | wrap 10
} > "$out/downlight.ies"

# Wall washer: type C, bilateral symmetry (0-180 horizontal), light thrown towards 0 degrees,
# a 30 x 10 cm rectangular opening, comma separated as the 2002 layout allows.
{
  printf 'IESNA:LM-63-2002\n[TEST] Lumo sample wall washer\n[MANUFAC] Lumo samples\nTILT=NONE\n'
  printf '1,2200,1,19,5,1,2,0.30,0.10,0\n1,1,25\n'
  seq 0 10 180 | paste -sd, -
  printf '0,45,90,135,180\n'
  for h in 0 45 90 135 180; do
    seq 0 10 180 | awk -v h="$h" '{
      v = $1 * 3.14159265 / 180; a = h * 3.14159265 / 180
      s = (v < 1.5707963) ? cos(v) : 0.05 * cos(v - 1.5707963)
      aim = 0.35 + 0.65 * (0.5 + 0.5 * cos(a)) * sin(v + 0.6)
      printf "%.1f\n", 900 * s * aim + 20 }' | paste -sd, -
  done
} > "$out/wallwash.ies"

# Spot: the 1995 layout, a point source with a narrow beam; its tilt data wrap over lines and
# are read but not applied.
{
  printf 'IESNA:LM-63-1995\n[TEST] Lumo sample spot\n[MANUFAC] Lumo samples\nTILT=INCLUDE\n1\n7\n'
  printf '0 15 30 45\n60 75 90\n1 0.98 0.95\n0.9 0.85 0.8 0.75\n'
  printf '1 800 1 37 1 1 2 0 0 0\n1 1 12\n'
  seq 0 2.5 90 | wrap 8
  echo 0
  seq 0 2.5 90 | awk '{ x = $1 / 14; printf "%.1f\n", 4200 * exp(-x * x) + 6 }' | wrap 8
} > "$out/spot.ies"

echo "\$ lumohost sample-scene ies-lights -o ies-lights.scene -ies downlight.ies -ies wallwash.ies -ies spot.ies lumoieslight2009.so"
"$host" sample-scene ies-lights -o "$out/ies-lights.scene" -ies "$out/downlight.ies" -ies "$out/wallwash.ies" \
  -ies "$out/spot.ies" "$ies"
threads=$(nproc)
echo "\$ lumohost render --size 480x360 --threads $threads --stats -o ies-lights.png ies-lights.scene lumoieslight2009.so"
"$host" render --size 480x360 --threads "$threads" --stats -o "$out/ies-lights.png" "$out/ies-lights.scene" "$ies"
echo "\$ lumohost view -plugin lumoieslight2009.so ies-lights.scene ies-lights-view.png"
"$host" view -plugin "$ies" "$out/ies-lights.scene" "$out/ies-lights-view.png"
echo "image: $out/ies-lights.png, viewport: $out/ies-lights-view.png"
