# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-build for 32-bit ARM Linux with hardware floating point (Debian armhf: ARMv7 and newer, as
# Debian builds it: a 32-bit system on a Raspberry Pi 2 or newer) with Debian's
# crossbuild-essential-armhf; the programs run here
# under qemu-arm (qemu-user). Its long is 32 bits wide, and so are its time_t and file offsets
# unless asked otherwise: the program is built with 64-bit ones, as Debian builds its own armhf
# packages since trixie (bookworm's C library has both), so that stat() works on file systems
# with inode numbers above 32 bits and the session log's dates go past 2038.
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
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
