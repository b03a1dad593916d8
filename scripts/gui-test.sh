#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Plays whole games in real desktop chess GUIs (the CTest label "gui": tests/gui/test_*.py),
# headless under Xvfb, with the program as their UCI engine and the simulated board on a
# pseudo-terminal. Installs the GUIs and the tools the tests drive them with when they are
# missing (as root).
#
# Usage: scripts/gui-test.sh [build-dir] [ctest arguments...]     (default: build/release)
# e.g.   scripts/gui-test.sh build/release -R gnome
# Pictures for the README: ZEPH_GNOME_PICTURES=docs (GNOME Chess's finished games) and
# ZEPH_CHESSX_PICTURES=docs (docs/zephrantile-chessx.png, ChessX's analysis pane), e.g.
#        ZEPH_CHESSX_PICTURES=docs scripts/gui-test.sh build/release -R chessx
# The programs are built there first (configured as a release build when the directory is new).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
shift || true
case "$build" in /*) ;; *) build="$root/$build" ;; esac

scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
ctest --test-dir "$build" -L gui --no-tests=error --output-on-failure "$@"
