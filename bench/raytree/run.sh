#!/usr/bin/env bash
# Times the voxel ray-acceleration tree beside Embree's BVH on the same triangles:
#   - the converter's generated torus meshes (bench/meshconv/meshgen.cpp), 10^5 and 10^6 triangles;
#   - the Stanford bunny, a scanned model shipped in Debian's libcgal-demo (75408 triangles), as
#     it is and with every triangle split into 16 (1.2 million triangles on the same surface).
# Installs its peer (libembree-dev) when it is missing; the bunny comes from the libcgal-demo
# package, downloaded and unpacked into the work dir (not installed: it would pull in Qt).
# Usage: bench/raytree/run.sh [build dir] [work dir] [runs] [rays per set]
set -euo pipefail
build=${1:-build-bench}
work=${2:-/tmp/raytree-bench}
runs=${3:-5}
rays=${4:-1000000}
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/deps.sh" libembree-dev
cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target raytree_bench meshgen >/dev/null
mkdir -p "$work"

meshes=()
for n in 100000 1000000; do
  f="$work/torus_$n.ply"
  [ -f "$f" ] || "$build/bin/meshgen" ply-le "$n" "$f"
  meshes+=("$f")
done
data="$work/cgal/usr/share/doc/libcgal-dev/data.tar.gz"
if [ ! -f "$data" ]; then
  (cd "$work" && apt-get download libcgal-demo >/dev/null 2>&1 && dpkg-deb -x libcgal-demo_*.deb cgal) || true
fi
if [ -f "$data" ]; then
  [ -f "$work/bunny00.off" ] || tar -xzf "$data" -C "$work" --strip-components=2 data/meshes/bunny00.off
  [ -f "$work/bunny.ply" ] || python3 "$root/bench/raytree/off2ply.py" "$work/bunny00.off" "$work/bunny.ply"
  [ -f "$work/bunny16.ply" ] || python3 "$root/bench/raytree/off2ply.py" "$work/bunny00.off" "$work/bunny16.ply" 2
  meshes+=("$work/bunny.ply" "$work/bunny16.ply")
else
  echo "no scanned model: the libcgal-demo package could not be downloaded"
fi
for m in "${meshes[@]}"; do
  "$build/bin/raytree_bench" "$m" "$runs" "$rays"
  echo
done
