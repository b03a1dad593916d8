#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the program, boardsim and the unit tests for 64-bit and 32-bit ARM Linux (Debian
# arm64 and armhf, the systems of a Raspberry Pi) with Debian's cross compilers, warnings as
# errors; runs the unit tests and the black-box tests on those builds under qemu-user, the
# Python drivers running natively; then makes each architecture's Debian package with CPack
# and checks it as the amd64 package is checked (tests/blackbox/test_package.py: its files,
# lintian, its control fields, its programs run under the emulator).
#
# Usage: scripts/arm-test.sh [build-dir] [arch...]   (default: build/arm, arm64 armhf)
# This script is the CTest test of the label "arm" in a native build tree, which runs it with a
# build directory below that tree: `ctest --test-dir build/release -L arm` (as scripts/test.sh
# does) or this script directly run the same steps. The packages are left in
# BUILD-DIR/<arch>/packages/zephrantile_<version>_<arch>.deb.
#
# Every black-box test runs but two: test_package builds and checks a package for this machine
# (this script runs it on the arm packages instead), and test_bench_smoke needs the benchmark's
# helpers, which the cross-builds leave out (the benchmark measures this machine's CPU). The
# emulator does not pass every terminal request on (TIOCVHANGUP, TIOCGEXCL, termios2): the
# tests that need one of them say so and check what they can.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/arm}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
shift || true
architectures=("$@")
[ ${#architectures[@]} -gt 0 ] || architectures=(arm64 armhf)
jobs=$(nproc 2>/dev/null || echo 2)

if ! scripts/install-deps.sh cmake g++ python3 googletest dpkg-dev lintian groff-base polyglot \
    ser2net crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user; then
    echo "arm-test: stopped; install the packages named above and run again" >&2
    exit 1
fi

version=$(sed -n 's/^project(zephrantile VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
packages=()
for arch in "${architectures[@]}"; do
    case "$arch" in
        arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
        armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
        *)
            echo "arm-test: unknown architecture $arch (arm64 or armhf)" >&2
            exit 1
            ;;
    esac
    for tool in "$triplet-g++" "$qemu" python3 dpkg-shlibdeps lintian; do
        if ! command -v "$tool" >/dev/null; then
            echo "arm-test: $tool is missing (scripts/install-deps.sh" \
                "crossbuild-essential-$arch qemu-user dpkg-dev lintian)" >&2
            exit 1
        fi
    done
    dir="$build/$arch"

    echo "== $arch: cross-build"
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZEPH_WERROR=ON -DZEPH_CROSS_TESTS=ON -DZEPH_BENCH=OFF \
        >/dev/null
    cmake --build "$dir" -j "$jobs"

    echo "== $arch: unit and black-box tests under $qemu"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" \
        -LE 'gui|wine|vm|clients|arm|random' -E '^blackbox\.(test_package|test_bench_smoke)$'

    echo "== $arch: Debian package"
    deb="$dir/packages/zephrantile_${version}_$arch.deb"
    rm -f "$deb"
    (cd "$dir" && cpack -G DEB -B "$dir/packages" >/dev/null)
    ZEPH_DEB="$deb" ZEPH_DEB_ARCH="$arch" ZEPH_EMULATOR="$(command -v "$qemu") -L /usr/$triplet" \
        ZEPH_SOURCE_DIR="$root" python3 "$root/tests/blackbox/test_package.py"
    packages+=("$deb")
done

echo "== packages"
printf '%s\n' "${packages[@]}"
