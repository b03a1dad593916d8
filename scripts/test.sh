#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the C++ formatting, builds everything with warnings as errors and runs the whole test
# suite, plays whole games in desktop chess GUIs with that build, builds and runs the suite once
# more under AddressSanitizer + UndefinedBehaviorSanitizer, runs the Windows build's tests under
# wine, runs the program once on real serial drivers in a virtual machine, and cross-builds for
# arm64 and armhf, runs the tests there under qemu-user and makes their packages. The GUI games,
# the long randomized run, the wine tests, the virtual machine and the arm builds are the CTest
# labels gui, random, wine, vm and arm of the release tree; they run once, not in both builds,
# and each runs alone with
#   ctest --test-dir build/release -L gui     (or -L clients, -L random, -L wine, -L vm, -L arm)
#
# The packages all of this needs are checked first (scripts/install-deps.sh installs the missing
# ones when run as root); when any is missing and cannot be installed, nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

if ! scripts/install-deps.sh; then
    echo "test: stopped before building; install the packages named above and run again" >&2
    exit 1
fi

echo "== C++ formatting (.clang-format, clang-format 14)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run -Werror
else
    find src sim tests fuzz bench \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
        xargs -0 clang-format-14 --dry-run -Werror
fi

echo "== licence line in every source file"
unlicensed=$(git ls-files -- '*.cpp' '*.hpp' '*.py' '*.sh' '*.js' '*CMakeLists.txt' '*.cmake' \
                 2>/dev/null | while read -r file; do
                 head -n 3 "$file" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' ||
                     echo "$file"
             done)
if [ -n "$unlicensed" ]; then
    echo "test: these files lack the line SPDX-License-Identifier: GPL-3.0-or-later:" >&2
    echo "$unlicensed" >&2
    exit 1
fi

run_suite() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DZEPH_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -LE 'gui|wine|vm|clients|arm|random'
}

echo "== release build and tests"
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_label() {
    ctest --test-dir build/release --output-on-failure --no-tests=error -L "$1"
}
echo "== whole games in desktop GUIs (release build, label gui)"
run_label gui
echo "== whole games in UCI clients (release build, label clients)"
run_label clients
echo "== the long randomized run (release build, label random)"
run_label random
echo "== sanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DZEPH_SANITIZE=ON
echo "== Windows build and tests under wine (label wine)"
run_label wine
echo "== real serial drivers in a virtual machine (label vm)"
run_label vm
echo "== arm64 and armhf builds, their tests under qemu-user and their packages (label arm)"
run_label arm
echo "== all tests passed"
