#!/usr/bin/env bash
# Times ply2lmmesh beside the public peers on the same generated meshes:
#   assimp info <file>      (Debian assimp-utils: imports the whole mesh)
#   tinyobj_load <file>     (Debian libtinyobjloader-dev: parses the OBJ)
# Usage: bench/meshconv/run.sh [build dir] [work dir] [triangle counts...]
# The build dir must have been configured with -DLUMO_BENCH=ON. Peers that are not
# installed are skipped (apt-get install -y assimp-utils libtinyobjloader-dev).
set -euo pipefail
build=${1:-build-bench}
work=${2:-/tmp/meshconv-bench}
shift $(( $# > 2 ? 2 : $# )) || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -x "$build/bin/meshgen" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ply2lmmesh meshgen meshconv_phases >/dev/null
cmake --build "$build" --target tinyobj_load >/dev/null 2>&1 || true  # only when the peer is installed
mkdir -p "$work"

# Prints "<seconds> s <peak MB> MB peak" for a command and its exit code; its output goes to
# $work/last.log. (ply2lmmesh reports success with exit code 1.)
measure() {
  local rc=0
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/last.log" 2>&1 || rc=$?
  read -r secs kb < <(tail -n 1 "$work/time.txt")
  printf "%8.2f s %8d MB peak   (exit %d)" "$secs" "$((kb / 1024))" "$rc"
}

for n in "${sizes[@]}"; do
  obj="$work/torus_$n.obj"; ply="$work/torus_$n.ply"
  [ -f "$obj" ] || "$build/bin/meshgen" obj "$n" "$obj"
  [ -f "$ply" ] || "$build/bin/meshgen" ply-le "$n" "$ply"
  tris=$(grep -c '^f' "$obj")
  verts=$(grep -c '^v ' "$obj")
  arrays=$(( (tris * 12 + verts * 12) / 1048576 ))
  echo "== $tris triangles, $verts vertices (the mesh's own arrays: $arrays MB)"
  for input in "$obj" "$ply"; do
    kind=${input##*.}
    printf "%-5s %-22s" "$kind" "ply2lmmesh"; measure "$build/bin/ply2lmmesh" "$input" "$work/out.lmmesh"; echo
    if [ "$kind" = obj ]; then
      printf "%-5s %-22s" "$kind" "ply2lmmesh -smooth"; measure "$build/bin/ply2lmmesh" "$input" "$work/out.lmmesh" -smoothNormals; echo
    fi
    if command -v assimp >/dev/null; then
      printf "%-5s %-22s" "$kind" "assimp info"; measure assimp info "$input"; echo
    fi
    if [ "$kind" = obj ] && [ -x "$build/bin/tinyobj_load" ]; then
      printf "%-5s %-22s" "$kind" "tinyobjloader"; measure "$build/bin/tinyobj_load" "$input"; echo
    fi
  done
  "$build/bin/meshconv_phases" "$obj" "$work/out.lmmesh" | sed 's/^/      stages (obj): /'
done
rm -f "$work/out.lmmesh"
