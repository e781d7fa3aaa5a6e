#!/usr/bin/env bash
# Times the installer beside tar on the same generated product, in one run:
#   packing:    setupkit-pack <script> <folder> <setup>   beside   tar czf <tgz> -C <folder> .
#   installing: <setup> -gui=0 -quiet=1 (into a fresh sandbox)   beside   tar xzf <tgz> -C <dir>
#   and, for reference, gzip -dc <tgz> > /dev/null (the inflation alone).
# tar's gzip compresses at zlib's default level, as the packer does. Each command runs REPEAT
# times (default 5), the commands taking turns so that a busy machine weighs on all of them
# alike; before each run the file system is synced and the previous output removed. Printed:
# the best and the median wall time, the peak memory, and the ratio of our best time to the
# peer's best.
# Usage: bench/setupkit_tar/run.sh [build dir] [work dir] [files] [MB]
# The build dir is configured here as a Release build with -DLUMO_BENCH=ON when it has none;
# with LUMO_BIN_DIR set, the programs are taken from that folder and nothing is built. Every file
# of the run goes to a folder of its own that it makes in the work dir (default: the temporary
# folder), setupkit-tar-bench.XXXXXX, and removes at its end; nothing else there is touched.
set -euo pipefail
build=${1:-build-bench}
parent=${2:-${TMPDIR:-/tmp}}
files=${3:-200}
mb=${4:-100}
repeat=${REPEAT:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${LUMO_BIN_DIR:-}" ]; then
  bin=$(cd "$LUMO_BIN_DIR" && pwd)
else
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" --target setupkit setupkit-pack lumo-reg setupkit_product >/dev/null
  bin=$(cd "$build/bin" && pwd)
fi
mkdir -p "$parent"
work=$(mktemp -d "$parent/setupkit-tar-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
"$bin/setupkit_product" "$work/src" "$files" "$mb"

# run <name> <command...>: one timed run, appended to $work/times.<name> as
# "<seconds> <peak KB> <exit code>".
run() {
  local name=$1 rc=0
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/last.log" 2>&1 || rc=$?
  read -r secs kb < <(tail -n 1 "$work/time.txt")
  echo "$secs $kb $rc" >>"$work/times.$name"
  if [ "$rc" != 0 ]; then
    echo "$name failed with exit code $rc:" >&2
    tail -n 5 "$work/last.log" >&2
    exit 1
  fi
}

# A fresh sandbox with its program folder registered, as a user's machine has it.
sandbox() {
  rm -rf "$work/root"
  mkdir -p "$work/root/c/Program Files"
  LUMO_WIN32_ROOT="$work/root" "$bin/lumo-reg" set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' \
    ProgramFilesDir sz 'C:\Program Files' >/dev/null
}

for ((r = 0; r < repeat; r++)); do
  rm -f "$work/product.tgz"
  run tar_czf tar czf "$work/product.tgz" -C "$work/src" .
  rm -f "$work/setup"
  run pack "$bin/setupkit-pack" "$work/src/install.xml" "$work/src" "$work/setup"
  rm -rf "$work/tar"
  mkdir "$work/tar"
  run tar_xzf tar xzf "$work/product.tgz" -C "$work/tar"
  run gzip_dc sh -c "gzip -dc '$work/product.tgz' >/dev/null"
  sandbox
  run install env LUMO_WIN32_ROOT="$work/root" "$work/setup" -gui=0 -quiet=1
done
# Everything installed, byte for byte.
for f in "$work"/src/files/sub*/*; do
  rel=${f#"$work/src/files/"}
  cmp -s "$f" "$work/root/c/Bench/${rel}" || { echo "setupkit did not install $rel" >&2; exit 1; }
done

# best <name>: the best seconds of a command.
best() { sort -n "$work/times.$1" | head -n 1 | cut -d' ' -f1; }

# report <label> <name> [peer name]: best and median seconds, peak MB, and the ratio of this
# one's best time to the peer's best (above 1: the peer is faster).
report() {
  local label=$1 name=$2 peer=${3:-}
  local ref=0
  [ -n "$peer" ] && ref=$(best "$peer")
  sort -n "$work/times.$name" | awk -v label="$label" -v ref="$ref" -v peer="$peer" '
    { t[NR] = $1; if ($2 > kb) kb = $2 }
    END {
      med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      line = sprintf("%-28s best %6.3f s  median %6.3f s  %6.1f MB peak", label, t[1], med, kb / 1024)
      if (ref > 0) line = line sprintf("   %.2fx %s", t[1] / ref, peer)
      print line
    }'
}

payload=$(du -sm "$work/src" | cut -f1)
packed=$(( $(stat -c %s "$work/setup") / 1048576 ))
echo "== $files files, $payload MB of product, setup $packed MB, $repeat runs each (best of them compared)"
report "tar czf" tar_czf
report "setupkit-pack" pack tar_czf
report "tar xzf" tar_xzf
report "gzip -dc" gzip_dc
report "setupkit -gui=0 -quiet=1" install tar_xzf
awk -v a="$(best install)" -v b="$(best gzip_dc)" 'BEGIN { printf("%-28s %.2fx gzip -dc\n", "", a / b) }'
