# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-build for 32-bit ARM Linux with hardware floating point (Debian armhf: Raspberry Pi OS's
# 32-bit system, older boards) with Debian's crossbuild-essential-armhf; the programs run here
# under qemu-arm (qemu-user). Its long is 32 bits wide, and so is its time_t.
#
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-armhf.cmake
#   cmake --build build/armhf
#   (cd build/armhf && cpack -G DEB)           zephrantile_<version>_armhf.deb
#
# scripts/arm-test.sh builds it with its tests and runs them.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZEPH_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZEPH_DEBIAN_ARCH armhf)
set(ZEPH_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
