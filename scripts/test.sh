#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite, then builds and runs
# it once more under AddressSanitizer + UndefinedBehaviorSanitizer; then the Windows build under
# wine, and once the program on real serial drivers in a virtual machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DZEPH_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DZEPH_SANITIZE=ON
echo "== Windows build and tests under wine"
scripts/wine-test.sh build/win64
echo "== real serial drivers in a virtual machine"
scripts/realdrivers-test.sh build/realdrivers
echo "== all tests passed"
