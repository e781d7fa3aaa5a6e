#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a few seconds on its seed corpus.
# Usage: scripts/fuzz.sh <build dir> <seconds per fuzzer>
set -euo pipefail
build=$1; secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/fuzzers.txt" ] || { echo "no fuzzers"; exit 0; }
count=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  seeds=()
  [ -n "$corpus" ] && [ -d "$root/$corpus" ] && seeds=("$root/$corpus")
  echo "== fuzz $name (${secs}s)"
  "$build/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 "$work" "${seeds[@]}" 2>"$work.log" \
    || { tail -n 60 "$work.log"; echo "fuzzer $name failed"; exit 1; }
  grep -E '^Done [0-9]+ runs' "$work.log" | tail -n 1 || true
  rm -rf "$work" "$work.log"
  count=$((count + 1))
done < "$build/fuzzers.txt"
echo "fuzzers run: $count"
