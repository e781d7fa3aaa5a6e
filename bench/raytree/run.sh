#!/usr/bin/env bash
# Times the voxel ray-acceleration tree beside Embree's BVH on the same triangles:
#   - the converter's generated torus meshes (bench/meshconv/meshgen.cpp), 10^5 and 10^6 triangles;
#   - the Stanford bunny, a scanned model shipped in Debian's libcgal-demo (75408 triangles), as
#     it is and with every triangle split into 16 (1.2 million triangles on the same surface).
# Installs its peer (libembree-dev) when it is missing; the bunny comes from the libcgal-demo
# package, downloaded and unpacked into the work dir (not installed: it would pull in Qt).
# Usage: bench/raytree/run.sh [build dir] [work dir] [runs] [rays per set]
# The meshes, the model's archive and the meshes made from it are kept in the work dir (default
# /tmp/raytree-bench) for later runs: each is made in the run's own folder there and moved to
# its name only once whole, so that a run interrupted (Ctrl-C) while it generates, downloads or
# converts one leaves none cut short for a later run to take. That folder is removed at the end.
# With LUMO_BIN_DIR set, the programs are taken from that folder: nothing is installed or built.
set -euo pipefail
build=${1:-build-bench}
work=${2:-/tmp/raytree-bench}
runs=${3:-5}
rays=${4:-1000000}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${LUMO_BIN_DIR:-}" ]; then
  bin=$(cd "$LUMO_BIN_DIR" && pwd)
else
  bash "$root/scripts/deps.sh" libembree-dev
  cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target raytree_bench meshgen >/dev/null
  bin=$(cd "$build/bin" && pwd)
fi
# $scratch, the run's own folder, and generate.
source "$root/bench/common/inputs.sh"

meshes=()
for n in 100000 1000000; do
  f="$work/torus_$n.ply"
  generate "$f" "$bin/meshgen" ply-le "$n"
  meshes+=("$f")
done
data="$work/cgal/usr/share/doc/libcgal-dev/data.tar.gz"
if [ ! -f "$data" ]; then
  # Downloaded and unpacked in the run's folder; the model archive alone moves to its name.
  if (cd "$scratch" && apt-get download libcgal-demo >/dev/null 2>&1 && dpkg-deb -x libcgal-demo_*.deb cgal); then
    mkdir -p "${data%/*}"
    mv -f "$scratch/cgal/usr/share/doc/libcgal-dev/data.tar.gz" "$data"
  fi
fi
if [ -f "$data" ]; then
  # extract <file>: the model's mesh out of the archive, as the file named.
  extract() { tar -xzf "$data" -O data/meshes/bunny00.off >"$1"; }
  generate "$work/bunny00.off" extract
  generate "$work/bunny.ply" python3 "$root/bench/raytree/off2ply.py" "$work/bunny00.off"
  # off2ply <levels> <file>: the model with each triangle split into 4^levels.
  off2ply() { python3 "$root/bench/raytree/off2ply.py" "$work/bunny00.off" "$2" "$1"; }
  generate "$work/bunny16.ply" off2ply 2
  meshes+=("$work/bunny.ply" "$work/bunny16.ply")
else
  echo "no scanned model: the libcgal-demo package could not be downloaded"
fi
for m in "${meshes[@]}"; do
  "$bin/raytree_bench" "$m" "$runs" "$rays"
  echo
done
