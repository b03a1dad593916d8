# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package's dependencies in a Linux cross-build, worked out when cpack runs
# (CPACK_PROJECT_CONFIG_FILE, written by cmake/packaging.cmake with ZEPH_CROSS_PROGRAMS,
# ZEPH_CROSS_LIBRARY_DIR, ZEPH_DEBIAN_ARCH and ZEPH_CROSS_WORK_DIR, a scratch folder).
#
# dpkg-shlibdeps finds the target's libraries only when told where Debian's cross packages keep
# them, and then names the dependencies as those packages' shlibs files do: "libc6:arm64 (>=
# 2.36)", "libgcc-s1-arm64-cross (>= 3.0)". On the target system the packages are libc6 and
# libgcc-s1, so the architecture qualifier and the "-<arch>-cross" ending are taken off.
if(DEFINED ZEPH_CROSS_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZEPH_CROSS_DEPENDS}")
    return()
endif()

set(work ${ZEPH_CROSS_WORK_DIR})
file(REMOVE_RECURSE ${work})
# dpkg-shlibdeps wants a source package's control file in its working directory.
file(WRITE ${work}/debian/control "Source: zephrantile\n\nPackage: zephrantile\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O -l${ZEPH_CROSS_LIBRARY_DIR} ${ZEPH_CROSS_PROGRAMS}
                WORKING_DIRECTORY ${work}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${work})
string(REGEX MATCH "shlibs:Depends=([^\n]*)" line "${output}")
if(NOT result EQUAL 0 OR NOT line)
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${ZEPH_CROSS_PROGRAMS} "
                        "(${result}): ${errors}")
endif()
string(REPLACE ", " ";" entries "${CMAKE_MATCH_1}")
set(depends)
foreach(entry ${entries})
    string(REPLACE "-${ZEPH_DEBIAN_ARCH}-cross" "" entry "${entry}")
    string(REPLACE ":${ZEPH_DEBIAN_ARCH}" "" entry "${entry}")
    list(APPEND depends "${entry}")
endforeach()
list(JOIN depends ", " ZEPH_CROSS_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZEPH_CROSS_DEPENDS}")
