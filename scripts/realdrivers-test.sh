#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the program on real serial drivers: a 16550 UART and an FTDI USB serial adapter in a
# QEMU virtual machine (emulated, no KVM needed), each wired to a simulated board on a host
# pseudo-terminal, and polyglot on the host playing a game against the program in the guest.
# See tests/realdrivers/run.py.
#
# Usage: scripts/realdrivers-test.sh [build-dir]      (default: build/realdrivers)
# This script is the CTest test of the label "vm" in a native build tree, which runs it with a
# build directory below that tree: `ctest --test-dir build/release -L vm` (as scripts/test.sh
# does) or this script directly run the same steps.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/realdrivers}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc 2>/dev/null || echo 2)

if ! scripts/install-deps.sh cmake g++ python3 polyglot qemu-system-x86 linux-image-amd64 \
    busybox-static cpio; then
    echo "realdrivers-test: stopped; install the packages named above and run again" >&2
    exit 1
fi
for tool in qemu-system-x86_64 busybox cpio python3 g++; do
    if ! command -v "$tool" >/dev/null; then
        echo "realdrivers-test: $tool is missing (scripts/install-deps.sh qemu-system-x86" \
            "linux-image-amd64 busybox-static cpio)" >&2
        exit 1
    fi
done

echo "== static build for the guest"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZEPH_BENCH=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$build" -j "$jobs" --target zephrantile boardsim
g++ -std=c++20 -O2 -static -Wall -Wextra -Wpedantic -Wshadow -Werror \
    -o "$build/guest_runner" "$root/tests/realdrivers/guest_runner.cpp"

echo "== real-driver scenarios in a virtual machine"
python3 "$root/tests/realdrivers/run.py" --build "$build"
