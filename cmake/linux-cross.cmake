# SPDX-License-Identifier: GPL-3.0-or-later
# The part the Linux cross-builds share; linux-arm64.cmake and linux-armhf.cmake set
# ZEPH_CROSS_TRIPLET (the GNU triplet of Debian's cross compilers), CMAKE_SYSTEM_PROCESSOR,
# ZEPH_DEBIAN_ARCH (the architecture of the Debian package, cmake/packaging.cmake) and
# ZEPH_QEMU (the name of the qemu-user emulator for the target) before they include it.
#
# Compilers and the target's C library come from Debian's crossbuild-essential-<arch>, which
# installs them below /usr/<triplet>. When the emulator is installed (Debian: qemu-user), it
# runs the target's programs on this machine: CMake's CMAKE_CROSSCOMPILING_EMULATOR takes it,
# with the target's library folder as the root its dynamic loader looks in, so that no binfmt
# registration is needed. The tests are built and run that way with -DZEPH_CROSS_TESTS=ON.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZEPH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZEPH_CROSS_TRIPLET}-g++)

set(ZEPH_CROSS_ROOT /usr/${ZEPH_CROSS_TRIPLET})
find_program(ZEPH_QEMU_PROGRAM ${ZEPH_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(ZEPH_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEPH_QEMU_PROGRAM} -L ${ZEPH_CROSS_ROOT})
endif()

set(CMAKE_FIND_ROOT_PATH ${ZEPH_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
