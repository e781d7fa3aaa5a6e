#!/usr/bin/env bash
# Camera rays per second on 1 thread and on all cores (Release build).
# Usage: bench/cameras/run.sh [build dir] [rays per thread]
set -euo pipefail
build=${1:-build-bench}
rays=${2:-2000000}
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DLUMO_BENCH=ON -DLUMO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target camera_bench >/dev/null
"$build/bin/camera_bench" "$rays"
