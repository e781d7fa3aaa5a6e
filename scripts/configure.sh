#!/usr/bin/env bash
# Configures the default build in build/. The main job and the test command share this one
# configuration, so that running one after the other compiles nothing twice.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DLUMO_WERROR=ON >/dev/null
