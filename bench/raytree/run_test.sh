#!/usr/bin/env bash
# The benchmark interrupted (Ctrl-C) while it generates a mesh, then while it downloads the model,
# then run again on the same work dir, beside a file of the user's: the interrupted runs leave no
# input cut short at its name and nothing of their own, and the last one makes every input whole.
# The programs are the built mesh generator (meshes of 200 triangles, whatever the size asked),
# a stand-in for the timing that prints what it was given, and, first on the PATH, a stand-in for
# apt-get that delivers a package the test makes: a model of four triangles.
# Usage: bash run_test.sh <folder of the built programs>
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work" "$tmp/whole" "$tmp/cut" "$tmp/path-whole" "$tmp/path-cut"
printf 'the user%s notes\n' "'s" >"$work/notes.txt"
fail() {
  echo "$*" >&2
  exit 1
}
# stub <file> <body>: an executable script.
stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}

# The package: the model's archive where libcgal-demo has it, with a tetrahedron as the bunny.
pkg=$tmp/pkg
mkdir -p "$pkg/DEBIAN" "$pkg/usr/share/doc/libcgal-dev" "$tmp/data/data/meshes"
printf 'Package: libcgal-demo\nVersion: 1.0\nArchitecture: all\nMaintainer: tests <tests@lumo.example>\nDescription: test model\n' \
  >"$pkg/DEBIAN/control"
printf 'OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n' >"$tmp/data/data/meshes/bunny00.off"
tar -czf "$pkg/usr/share/doc/libcgal-dev/data.tar.gz" -C "$tmp/data" data
dpkg-deb -b "$pkg" "$tmp/libcgal-demo_1.0_all.deb" >/dev/null

# Whole programs, and ones that write the first part of their file and are then interrupted as
# Ctrl-C interrupts a run: SIGINT to every process of the run's process group (its own, through
# setsid).
"$bin/meshgen" ply-le 200 "$tmp/torus.ply"
stub "$tmp/whole/meshgen" "exec '$bin/meshgen' \"\$1\" 200 \"\$3\""
stub "$tmp/cut/meshgen" "head -c 300 '$tmp/torus.ply' >\"\$3\"; kill -INT 0"
stub "$tmp/whole/raytree_bench" 'echo "timed $*"'
cp "$tmp/whole/raytree_bench" "$tmp/cut/raytree_bench"
stub "$tmp/path-whole/apt-get" "[ \"\$1 \$2\" = 'download libcgal-demo' ] && cp '$tmp/libcgal-demo_1.0_all.deb' ."
stub "$tmp/path-cut/apt-get" "head -c 500 '$tmp/libcgal-demo_1.0_all.deb' >libcgal-demo_1.0_all.deb; kill -INT 0"

# run <programs> <apt-get's folder>: one run on the work dir, in a process group of its own.
run() {
  LUMO_BIN_DIR=$1 PATH="$2:$PATH" setsid -w bash "$here/run.sh" unused "$work" 1 1 2>&1
}
inWork() { LC_ALL=C ls -A "$work" | tr '\n' ' '; }

rc=0
out=$(run "$tmp/cut" "$tmp/path-whole") || rc=$?
[ "$rc" -eq 130 ] || fail "the run interrupted in its mesh ended with $rc, not as interrupted: $out"
[ "$(inWork)" = "notes.txt " ] || fail "left in the work dir by the run interrupted in its mesh: $(inWork)"

rc=0
out=$(run "$tmp/whole" "$tmp/path-cut") || rc=$?
[ "$rc" -eq 130 ] || fail "the run interrupted in its download ended with $rc, not as interrupted: $out"
[ "$(inWork)" = "notes.txt torus_100000.ply torus_1000000.ply " ] ||
  fail "left in the work dir by the run interrupted in its download: $(inWork)"

out=$(run "$tmp/whole" "$tmp/path-whole") || {
  echo "$out"
  fail "the run after the interrupted ones failed"
}
echo "$out"
for n in 100000 1000000; do
  cmp -s "$tmp/torus.ply" "$work/torus_$n.ply" || fail "torus_$n.ply differs from a whole mesh"
done
cmp -s "$tmp/data/data/meshes/bunny00.off" "$work/bunny00.off" || fail "bunny00.off differs from the model"
cmp -s "$pkg/usr/share/doc/libcgal-dev/data.tar.gz" "$work/cgal/usr/share/doc/libcgal-dev/data.tar.gz" ||
  fail "the model's archive differs from the package's"
for m in bunny.ply:4 bunny16.ply:64; do
  grep -aq "^element face ${m#*:}$" "$work/${m%:*}" || fail "${m%:*} does not hold ${m#*:} triangles"
done
for m in torus_100000.ply torus_1000000.ply bunny.ply bunny16.ply; do
  grep -q "^timed $work/$m 1 1$" <<<"$out" || fail "$m was not timed"
done
[ "$(cat "$work/notes.txt")" = "the user's notes" ] || fail "the user's file is gone or changed"
[ "$(inWork)" = "bunny.ply bunny00.off bunny16.ply cgal notes.txt torus_100000.ply torus_1000000.ply " ] ||
  fail "in the work dir after the runs: $(inWork)"
echo "whole inputs after the interrupted runs"
