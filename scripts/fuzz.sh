#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a few seconds on its seed corpus, as many side by side
# as the machine has cores (each fuzzer is one process on one core, for the whole time).
# Usage: scripts/fuzz.sh <build dir> <seconds per fuzzer>
# Any sanitizer report ends the fuzzer and fails the run. A failing fuzzer leaves its log and
# the input that made it fail under <build dir>/fuzz-failures/; once one has failed no further
# fuzzer starts, those running finish, and every failure is shown.
set -euo pipefail
build=$1; secs=$2
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/fuzzers.txt" ] || { echo "no fuzzers"; exit 0; }
build=$(cd "$build" && pwd)
failures="$build/fuzz-failures"
jobs=${FUZZ_JOBS:-$(nproc)}
# A UBSan report is an error like ASan's: the fuzzer stops, saves the input and fails.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$failures"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One fuzzer: its new inputs go to a folder of its own, its log under fuzz-failures/ (removed
# when it passes). Its exit status is written to <scratch>/<name>.rc.
fuzz_one() {
  local name=$1 corpus=$2 work log rc=0
  work="$scratch/$name"
  mkdir -p "$work"
  local seeds=()
  [ -n "$corpus" ] && [ -d "$root/$corpus" ] && seeds=("$root/$corpus")
  log="$failures/$name.log"
  rm -f "$failures/$name-"*
  "$build/fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=0 -artifact_prefix="$failures/$name-" "$work" "${seeds[@]}" </dev/null >"$log" 2>&1 || rc=$?
  rm -rf "$work"
  echo "$rc" > "$scratch/$name.rc"
}

# What a finished fuzzer did; false when it failed.
report() {
  local name=$1 rc log="$failures/$1.log"
  rc=$(cat "$scratch/$name.rc")
  if [ "$rc" != 0 ]; then
    tail -n 60 "$log"
    echo "fuzzer $name failed; log: $log"
    ls "$failures/$name-"* 2>/dev/null | sed 's/^/input: /' || true
    return 1
  fi
  echo "== fuzz $name (${secs}s): $(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true)"
  rm -f "$log"
}

declare -A running=()  # pid -> fuzzer
count=0 failed=0
# Waits for one running fuzzer to end and reports it.
reap() {
  local pid
  wait -n -p pid "${!running[@]}" || true
  report "${running[$pid]}" || failed=$((failed + 1))
  unset "running[$pid]"
  count=$((count + 1))
}
while read -r name corpus; do
  [ -n "$name" ] || continue
  while [ ${#running[@]} -ge "$jobs" ]; do reap; done
  [ $failed -eq 0 ] || break
  fuzz_one "$name" "$corpus" &
  running[$!]=$name
done < "$build/fuzzers.txt"
while [ ${#running[@]} -gt 0 ]; do reap; done
if [ $failed -ne 0 ]; then
  echo "fuzzers failed: $failed (of $count run)"
  exit 1
fi
rmdir "$failures" 2>/dev/null || true
echo "fuzzers run: $count"
