# SPDX-License-Identifier: GPL-3.0-or-later
# GoogleTest for a cross-build's tests (-DZEPH_CROSS_TESTS=ON), which run on this machine through
# CMAKE_CROSSCOMPILING_EMULATOR (cmake/linux-cross.cmake sets qemu-user). A library built for
# this machine cannot be linked into the target's test program, so GoogleTest is built here for
# the target from its sources (Debian: googletest, in /usr/src/googletest), without its install
# rules: the package made from such a tree holds what any other holds. Sets GTest_FOUND and the
# targets GTest::gtest and GTest::gtest_main, as find_package(GTest) does.
set(ZEPH_GTEST_SOURCE_DIR /usr/src/googletest/googletest
    CACHE PATH "GoogleTest's sources, built for the target in a cross-build with tests")
set(GTest_FOUND FALSE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "ZEPH_CROSS_TESTS: no emulator runs the target's programs here "
                    "(CMAKE_CROSSCOMPILING_EMULATOR; Debian: qemu-user): the tests are off")
elseif(NOT EXISTS ${ZEPH_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(WARNING "ZEPH_CROSS_TESTS: GoogleTest's sources are not in ${ZEPH_GTEST_SOURCE_DIR} "
                    "(Debian: googletest): the tests are off")
else()
    set(INSTALL_GTEST OFF)
    set(gtest_force_shared_crt OFF)
    add_subdirectory(${ZEPH_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(GTest_FOUND TRUE)
endif()
