#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Quick-start demo: builds the program and boardsim (the simulated board), then lets the board
# play White in the 1858 opera game while a small UCI "GUI" drives the program, and prints the
# dialogue. Needs no board: the program's COM1 is a pseudo-terminal.
#
# Usage: scripts/demo.sh [demo_gui.py options, e.g. --think 1000 --quiet-info --show-board]
# The build goes to build/demo (or $ZEPH_DEMO_BUILD) and is reused on later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEPH_DEMO_BUILD:-build/demo}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || command -v ninja >/dev/null || missing+=(make)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
    scripts/install-deps.sh "${missing[@]}"
fi

echo "== building zephrantile and boardsim in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZEPH_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target zephrantile boardsim >/dev/null
echo "== the board plays White; the GUI sends the other side's moves"
exec python3 scripts/demo_gui.py --program "$build/zephrantile" --boardsim "$build/boardsim" "$@"
