#!/usr/bin/env bash
# Builds everything and runs the tools on sample data the project generates itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
out=${LUMO_SAMPLE_DIR:-build/samples}
mkdir -p "$out"
for step in scripts/samples/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step" build "$out"
done
echo "samples in $out"
