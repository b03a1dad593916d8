# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-build for 64-bit ARM Linux (Debian arm64: a Raspberry Pi 3 or newer on a 64-bit system)
# with Debian's crossbuild-essential-arm64; the programs run here under qemu-aarch64 (qemu-user).
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-arm64.cmake
#   cmake --build build/arm64
#   (cd build/arm64 && cpack -G DEB)           zephrantile_<version>_arm64.deb
#
# scripts/arm-test.sh builds it with its tests and runs them.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEPH_CROSS_TRIPLET aarch64-linux-gnu)
set(ZEPH_DEBIAN_ARCH arm64)
set(ZEPH_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
