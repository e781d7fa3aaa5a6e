#!/usr/bin/env bash
# Times ply2lmmesh beside the public peers on the same generated meshes, in one run:
#   assimp info <file> -r   (Debian assimp-utils: a raw import of the whole mesh, no
#                            post-processing; the peer's import alone)
#   tinyobj_load <file>     (Debian libtinyobjloader-dev: parses the OBJ)
# Each command runs REPEAT times (default 5), the commands of one input taking turns, so that
# a busy machine weighs on all of them alike; the best and the median wall time are printed,
# with the peak memory and the ratio of the peer's time to ours. Then the stages of one
# conversion of each input (meshconv_phases: wall time, CPU time and cores busy per stage).
# Usage: bench/meshconv/run.sh [build dir] [work dir] [triangle counts...]
# The meshes are generated into the work dir (default /tmp/meshconv-bench) as torus_<n>.obj and
# .ply, once, and kept for later runs: each is written in the run's own folder and moved to its
# name only once whole, so that a run interrupted while it generates one (Ctrl-C) leaves none cut
# short there for a later run to take. The run's other files go to that folder of its own, which
# it makes there and removes at its end. Nothing else in the work dir is touched.
# The build dir is configured with -DLUMO_BENCH=ON when it has no mesh generator; with
# LUMO_BIN_DIR set, the programs are taken from that folder and nothing is built. Peers that are
# not installed are skipped (apt-get install -y assimp-utils libtinyobjloader-dev).
set -euo pipefail
build=${1:-build-bench}
work=${2:-/tmp/meshconv-bench}
shift $(( $# > 2 ? 2 : $# )) || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
repeat=${REPEAT:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${LUMO_BIN_DIR:-}" ]; then
  bin=$(cd "$LUMO_BIN_DIR" && pwd)
else
  if [ ! -x "$build/bin/meshgen" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" --target ply2lmmesh meshgen meshconv_phases >/dev/null
  cmake --build "$build" --target tinyobj_load >/dev/null 2>&1 || true  # only when the peer is installed
  bin=$(cd "$build/bin" && pwd)
fi
# $scratch, the run's own folder, and generate.
source "$root/bench/common/inputs.sh"

# run <name> <command...>: one timed run, appended to $scratch/times.<name> as
# "<seconds> <peak KB> <exit code>". (ply2lmmesh reports success with exit code 1.)
run() {
  local name=$1 rc=0
  shift
  /usr/bin/time -f "%e %M" -o "$scratch/time.txt" "$@" >"$scratch/last.log" 2>&1 || rc=$?
  read -r secs kb < <(tail -n 1 "$scratch/time.txt")
  echo "$secs $kb $rc" >>"$scratch/times.$name"
}

# report <label> <name> [reference name]: best and median seconds, peak MB, exit codes, and
# the ratio of this one's best time to the reference's best (above 1: the reference is faster).
report() {
  local label=$1 name=$2 ref=${3:-}
  sort -n "$scratch/times.$name" | awk -v label="$label" -v ref="$ref" -v reffile="$scratch/times.$ref" '
    { t[NR] = $1; if ($2 > kb) kb = $2; codes[$3] = 1 }
    END {
      med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      c = ""; for (k in codes) c = c (c == "" ? "" : ",") k
      line = sprintf("%-24s best %6.2f s  median %6.2f s  %6d MB peak  (exit %s)", label, t[1], med, kb / 1024, c)
      if (ref != "") {
        best = 1e30
        while ((getline l < reffile) > 0) { split(l, f, " "); if (f[1] + 0 < best) best = f[1] + 0 }
        if (best > 0) line = line sprintf("  %.2fx the time of ply2lmmesh", t[1] / best)
      }
      print line
    }'
}

for n in "${sizes[@]}"; do
  obj="$work/torus_$n.obj"; ply="$work/torus_$n.ply"
  generate "$obj" "$bin/meshgen" obj "$n"
  generate "$ply" "$bin/meshgen" ply-le "$n"
  tris=$(grep -c '^f' "$obj")
  verts=$(grep -c '^v ' "$obj")
  arrays=$(( (tris * 12 + verts * 12) / 1048576 ))
  echo "== $tris triangles, $verts vertices (the mesh's own arrays: $arrays MB), $repeat runs each"
  for input in "$obj" "$ply"; do
    kind=${input##*.}
    rm -f "$scratch"/times.*
    for ((r = 0; r < repeat; r++)); do
      run ours "$bin/ply2lmmesh" "$input" "$scratch/out.lmmesh"
      if [ "$kind" = obj ]; then
        run smooth "$bin/ply2lmmesh" "$input" "$scratch/out.lmmesh" -smoothNormals
      fi
      if command -v assimp >/dev/null; then run assimp assimp info "$input" -r; fi
      if [ "$kind" = obj ] && [ -x "$bin/tinyobj_load" ]; then
        run tinyobj "$bin/tinyobj_load" "$input"
      fi
    done
    report "$kind ply2lmmesh" ours
    [ -f "$scratch/times.smooth" ] && report "$kind ply2lmmesh -smooth" smooth
    # The peers' ratios: their best time over ours (above 1: ply2lmmesh is faster).
    [ -f "$scratch/times.assimp" ] && report "$kind assimp info -r" assimp ours
    [ -f "$scratch/times.tinyobj" ] && report "$kind tinyobjloader" tinyobj ours
  done
  for input in "$obj" "$ply"; do
    echo "   stages (${input##*.}):"
    "$bin/meshconv_phases" "$input" "$scratch/out.lmmesh" | sed 1d
  done
done
