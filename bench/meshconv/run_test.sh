#!/usr/bin/env bash
# The benchmark interrupted (Ctrl-C) while it generates an input, then run again on the same work
# dir, beside a file of the user's: the interrupted run leaves no input cut short at its name and
# nothing of its own, and the later run generates the input whole and times it.
# Usage: bash run_test.sh <folder of the built programs>
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir -p "$work" "$tmp/bin"
printf 'the user%s notes\n' "'s" >"$work/notes.txt"
fail() {
  echo "$*" >&2
  exit 1
}

# The first run's programs: the built ones, but a mesh generator that writes the first part of
# its mesh (vertices only) and is then interrupted as Ctrl-C interrupts a run: SIGINT to every
# process of the run's process group (its own, through setsid).
ln -s "$bin/ply2lmmesh" "$bin/meshconv_phases" "$tmp/bin/"
"$bin/meshgen" obj 200 "$tmp/whole.obj"
cat >"$tmp/bin/meshgen" <<STUB
#!/usr/bin/env bash
head -c 2000 '$tmp/whole.obj' >"\$3"
kill -INT 0
STUB
chmod +x "$tmp/bin/meshgen"
rc=0
out=$(LUMO_BIN_DIR=$tmp/bin REPEAT=1 setsid -w bash "$here/run.sh" unused "$work" 200 2>&1) || rc=$?
[ "$rc" -eq 130 ] || fail "the interrupted run ended with $rc, not as interrupted: $out"
left=$(LC_ALL=C ls -A "$work" | tr '\n' ' ')
[ "$left" = "notes.txt " ] || fail "left in the work dir by the interrupted run: $left"

out=$(LUMO_BIN_DIR=$bin REPEAT=1 bash "$here/run.sh" unused "$work" 200 2>&1) || {
  echo "$out"
  fail "the run after the interrupted one failed"
}
echo "$out"
cmp -s "$tmp/whole.obj" "$work/torus_200.obj" || fail "the input differs from a whole one"
tris=$(grep -c '^f' "$work/torus_200.obj")
grep -q "^== $tris triangles," <<<"$out" || fail "the run did not time the whole input"
grep -q '^obj ply2lmmesh .*(exit 1)$' <<<"$out" || fail "the input was not converted"
[ "$(cat "$work/notes.txt")" = "the user's notes" ] || fail "the user's file is gone or changed"
left=$(LC_ALL=C ls -A "$work" | tr '\n' ' ')
[ "$left" = "notes.txt torus_200.obj torus_200.ply " ] || fail "in the work dir after the runs: $left"
echo "a whole input after the interrupted run"
