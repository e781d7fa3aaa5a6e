#!/usr/bin/env bash
# Configures the default build in build/. The main job and the test command share this one
# configuration, so that running one after the other compiles nothing twice. Its debug
# information is line tables only (-g1): every backtrace still names files and lines, and
# the build compiles in about two thirds of the time full debug information takes (configure
# by hand with -DCMAKE_BUILD_TYPE=Debug to step through the code).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DLUMO_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
