#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a few seconds on its seed corpus.
# Usage: scripts/fuzz.sh <build dir> <seconds per fuzzer>
# Any sanitizer report ends the fuzzer and fails the run. A failing fuzzer leaves its log and
# the input that made it fail under <build dir>/fuzz-failures/ and the run stops there.
set -euo pipefail
build=$1; secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/fuzzers.txt" ] || { echo "no fuzzers"; exit 0; }
build=$(cd "$build" && pwd)
failures="$build/fuzz-failures"
# A UBSan report is an error like ASan's: the fuzzer stops, saves the input and fails.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
count=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  seeds=()
  [ -n "$corpus" ] && [ -d "$root/$corpus" ] && seeds=("$root/$corpus")
  echo "== fuzz $name (${secs}s)"
  mkdir -p "$failures"
  log="$failures/$name.log"
  rm -f "$failures/$name-"*
  if ! "$build/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 -artifact_prefix="$failures/$name-" "$work" "${seeds[@]}" 2>"$log"; then
    tail -n 60 "$log"
    echo "fuzzer $name failed; log: $log"
    ls "$failures/$name-"* 2>/dev/null | sed 's/^/input: /' || true
    rm -rf "$work"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true
  rm -rf "$work" "$log"
  count=$((count + 1))
done < "$build/fuzzers.txt"
rmdir "$failures" 2>/dev/null || true
echo "fuzzers run: $count"
