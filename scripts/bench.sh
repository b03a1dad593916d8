#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The benchmark: builds the program and the benchmark helpers in build/bench (RelWithDebInfo),
# installs polyglot (the peer adapter) when it is missing, and prints one table of figures
# measured on pseudo-terminals. Extra arguments go to the driver: see
#   python3 bench/run_bench.py --help   (for example --moves 200 --lines 20000 --idle 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/bench
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -x /usr/games/polyglot ]; then
    scripts/install-deps.sh polyglot || echo "bench: going on without polyglot" >&2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPH_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" -j "$jobs" --target zephrantile trivial_relay fake_uci_engine \
    position_work >/dev/null

exec python3 bench/run_bench.py --zeph "$build/zephrantile" --relay "$build/bench/trivial_relay" \
    --engine "$build/bench/fake_uci_engine" --position-work "$build/bench/position_work" "$@"
