#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
#   scripts/test.sh            normal build in build/, every test
#   scripts/test.sh --release  optimised (-O3) Release build in build-release/, every test
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/, every test
#   scripts/test.sh --tsan     ThreadSanitizer build in build-tsan/, the threaded tests
#   scripts/test.sh --fuzz     clang libFuzzer build in build-fuzz/, each fuzzer briefly
# The builds other than the AddressSanitizer one keep line tables only for debug information
# (file and line in every report and backtrace). ctest starts the tests registered with a
# COST first (cmake/LumoHelpers.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
mode=${1:-normal}
case "$mode" in
  normal)
    bash scripts/configure.sh
    cmake --build build -j "$jobs"
    ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 ;;
  --release)
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_WERROR=ON >/dev/null
    cmake --build build-release -j "$jobs"
    ctest --test-dir build-release -j "$jobs" --output-on-failure --timeout 600 ;;
  --sanitize)
    cmake -S . -B build-asan -G Ninja -DLUMO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-asan -j "$jobs"
    # intercept_tls_get_addr=0: this runtime's record of the thread-local blocks of loaded
    # plug-ins can hold a wrong range, depending on where the blocks happen to lie, and the leak
    # check then crashes reading it ("Tracer caught signal 11"). Without the record the check
    # reads no such block: a pointer kept only there would be reported, never hidden.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 ;;
  --tsan)
    cmake -S . -B build-tsan -G Ninja -DLUMO_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
    cmake --build build-tsan -j "$jobs" --target lumo_threaded_tests
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" -L threads --output-on-failure --timeout 900 ;;
  --fuzz)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLUMO_FUZZ=ON -DLUMO_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build build-fuzz -j "$jobs" --target lumo_fuzzers
    bash scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-20}" ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
