#!/usr/bin/env bash
# The benchmark run on a folder that holds a file of the user's, on a product of two small files
# timed once: the user's file stays as it was, nothing of the run is left beside it, and the run
# reports its times.
# Usage: bash run_test.sh <folder of the built programs>
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
users=$(mktemp -d)
trap 'rm -rf "$users"' EXIT
printf 'the user%s notes\n' "'s" >"$users/notes.txt"
out=$(LUMO_BIN_DIR=$bin REPEAT=1 bash "$here/run.sh" unused "$users" 2 1 2>&1) || {
  echo "$out"
  echo "the benchmark failed" >&2
  exit 1
}
echo "$out"
[ "$(cat "$users/notes.txt" 2>/dev/null)" = "the user's notes" ] || { echo "the user's file is gone or changed" >&2; exit 1; }
left=$(ls -A "$users")
[ "$left" = notes.txt ] || { echo "left beside the user's file: $left" >&2; exit 1; }
grep -q '^setupkit -gui=0 -quiet=1 ' <<<"$out" || { echo "no time of the installation" >&2; exit 1; }
echo "the user's folder is as it was"
