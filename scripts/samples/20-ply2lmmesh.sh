#!/usr/bin/env bash
# Main-job step: generates a torus as OBJ (quads, texture coordinates, normals) and as ascii
# PLY (with vertex colours), converts both with ply2lmmesh and prints what was written.
# Usage: bash 20-ply2lmmesh.sh <build dir> <sample dir>
#   Its files go to <sample dir>/ply2lmmesh (files of the same names there are replaced).
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: bash $0 <build dir> <sample dir>" >&2
  echo "  its files go to <sample dir>/ply2lmmesh (files of the same names there are replaced)" >&2
  exit 2
fi
build=$1
out=$2/ply2lmmesh
mkdir -p "$out"
tool="$build/bin/ply2lmmesh"

# A torus of nu x nv quads: 25600 triangles, more than two leaves of 10000.
awk -v nu=160 -v nv=80 -v obj="$out/torus.obj" -v ply="$out/torus.ply" 'BEGIN {
  pi2 = 6.283185307179586; R = 1; r = 0.3
  print "# torus of " nu " x " nv " quads" > obj
  printf "ply\nformat ascii 1.0\ncomment torus\nelement vertex %d\n", nu * nv > ply
  printf "property float x\nproperty float y\nproperty float z\n" > ply
  printf "property uchar red\nproperty uchar green\nproperty uchar blue\n" > ply
  printf "element face %d\nproperty list uchar int vertex_indices\nend_header\n", nu * nv > ply
  for (u = 0; u < nu; u++) for (v = 0; v < nv; v++) {
    a = pi2 * u / nu; b = pi2 * v / nv
    x = (R + r * cos(b)) * cos(a); y = (R + r * cos(b)) * sin(a); z = r * sin(b)
    printf "v %.6f %.6f %.6f\n", x, y, z > obj
    printf "%.6f %.6f %.6f %d %d %d\n", x, y, z, int(255 * u / nu), int(255 * v / nv), 128 > ply
  }
  for (u = 0; u < nu; u++) for (v = 0; v < nv; v++)
    printf "vt %.4f %.4f\n", u / nu, v / nv > obj
  for (u = 0; u < nu; u++) for (v = 0; v < nv; v++) {
    a = pi2 * u / nu; b = pi2 * v / nv
    printf "vn %.6f %.6f %.6f\n", cos(b) * cos(a), cos(b) * sin(a), sin(b) > obj
  }
  print "g torus" > obj
  for (u = 0; u < nu; u++) for (v = 0; v < nv; v++) {
    i0 = u * nv + v + 1; i1 = ((u + 1) % nu) * nv + v + 1
    i2 = ((u + 1) % nu) * nv + (v + 1) % nv + 1; i3 = u * nv + (v + 1) % nv + 1
    printf "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", i0, i0, i0, i1, i1, i1, i2, i2, i2, i3, i3, i3 > obj
    printf "4 %d %d %d %d\n", i0 - 1, i1 - 1, i2 - 1, i3 - 1 > ply
  }
}'

# Prints the header and the voxel table of a proxy-mesh file.
describe() {
  local f=$1
  local size magic version table count
  size=$(stat -c %s "$f")
  magic=$(head -c 6 "$f")
  version=$(od -An -t u4 -j 7 -N 4 "$f" | tr -d ' ')
  table=$(od -An -t u8 -j 11 -N 8 "$f" | tr -d ' ')
  count=$(od -An -t u4 -j "$table" -N 4 "$f" | tr -d ' ')
  echo "$f: $size bytes, magic \"$magic\", version $version, table at $table, $count voxels:"
  for ((i = 0; i < count; i++)); do
    local at=$((table + 4 + 36 * i))
    local offset flags box
    offset=$(od -An -t u8 -j "$at" -N 8 "$f" | tr -d ' ')
    box=$(od -An -t f4 -j $((at + 8)) -N 24 "$f" | xargs printf "%.3f ")
    flags=$(od -An -t u4 -j $((at + 32)) -N 4 "$f" | tr -d ' ')
    echo "  voxel $i at $offset, flags $flags ($([ "$flags" = 2 ] && echo preview || echo geometry)), box $box"
  done
}

for input in "$out/torus.obj" "$out/torus.ply"; do
  result="${input%.*}_${input##*.}.lmmesh"
  args=("$input" "$result")
  [ "${input##*.}" = obj ] && args+=(-smoothNormals)
  echo "\$ ply2lmmesh ${args[*]}"
  # Progress lines are redrawn in place: keep the finished ones.
  set +e
  "$tool" "${args[@]}" >"$out/log.txt"
  rc=$?
  set -e
  tr '\r' '\n' <"$out/log.txt" | awk '/done/ || !/^(Reading|Calculating|Subdividing|Saving)/' | sed 's/ *$//'
  echo "exit code $rc (1 means success)"
  describe "$result"
done
