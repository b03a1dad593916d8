# SPDX-License-Identifier: GPL-3.0-or-later
# Manual pages, the copyright notice and change log, the example settings file, and the packages.
#
#   cmake --install build --prefix /usr/local     programs to bin/, manual pages to share/man/man1/,
#                                                 copyright and changelog.gz to share/doc/zephrantile/,
#                                                 zephrantile.ini.example to its examples/
#   cpack --config build/CPackConfig.cmake -G DEB  zephrantile_<version>_<arch>.deb
#
# The Windows cross-build (cmake/mingw-w64.cmake) makes a zip instead, one folder to unpack
# where the chess GUI can find it:
#
#   cpack --config build/win64/CPackConfig.cmake -G ZIP
#       zephrantile-<version>-win64.zip: zephrantile.exe, README.txt (cmake/windows/README.txt),
#       LICENSE.txt and zephrantile.ini.example
#
# The change log (cmake/debian/changelog, in Debian's format) needs a new entry on top for every
# new version: tests/blackbox/test_package.py checks that its latest entry is this version.

set(ZEPH_SETTINGS_EXAMPLE ${PROJECT_SOURCE_DIR}/zephrantile.ini.example)

if(WIN32)
    # Text files with CR LF line ends, as every Windows editor shows them; the guide gets the
    # version.
    set(ZEPH_WINDOWS_FILES
        "cmake/windows/README.txt=README.txt"
        "LICENSE=LICENSE.txt"
        "zephrantile.ini.example=zephrantile.ini.example")
    foreach(pair ${ZEPH_WINDOWS_FILES})
        string(REPLACE "=" ";" pair ${pair})
        list(GET pair 0 source)
        list(GET pair 1 name)
        configure_file(${PROJECT_SOURCE_DIR}/${source} ${PROJECT_BINARY_DIR}/windows/${name}
                       @ONLY NEWLINE_STYLE CRLF)
        install(FILES ${PROJECT_BINARY_DIR}/windows/${name} DESTINATION .)
    endforeach()

    set(CPACK_PACKAGE_NAME zephrantile)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_FILE_NAME zephrantile-${PROJECT_VERSION}-win64)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    include(CPack)
    return()
endif()

set(ZEPH_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/zephrantile.1)
if(TARGET boardsim AND EXISTS ${PROJECT_SOURCE_DIR}/docs/boardsim.1)
    list(APPEND ZEPH_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/boardsim.1)
endif()

set(ZEPH_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${ZEPH_SETTINGS_EXAMPLE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Installed manual pages and the change log are compressed where gzip is at hand, as man(1)
# and Debian expect; "-n" keeps the name and time stamp out, so the package is the same from
# build to build.
find_program(ZEPH_GZIP gzip)
if(ZEPH_GZIP)
    set(compressed_pages)
    foreach(page ${ZEPH_MAN_PAGES} ${ZEPH_CHANGELOG})
        get_filename_component(page_name ${page} NAME)
        set(out ${PROJECT_BINARY_DIR}/compressed/${page_name}.gz)
        add_custom_command(OUTPUT ${out}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
                           COMMAND ${ZEPH_GZIP} -9 -n -c ${page} > ${out}
                           DEPENDS ${page}
                           COMMENT "Compressing ${page_name}"
                           VERBATIM)
        list(APPEND compressed_pages ${out})
    endforeach()
    list(POP_BACK compressed_pages compressed_changelog)
    add_custom_target(compressed_docs ALL DEPENDS ${compressed_pages} ${compressed_changelog})
    install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${compressed_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${ZEPH_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${ZEPH_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME zephrantile)
set(CPACK_PACKAGE_VENDOR "Quillbrand")
set(CPACK_PACKAGE_CONTACT "Zephrantile maintainers <maintainers@zephrantile.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "use a chess computer on a serial line as a UCI chess engine")
set(CPACK_PACKAGE_DESCRIPTION
    "Zephrantile lets a chess GUI use a dedicated chess computer on a serial line
as if it were a UCI engine: UCI on standard input and output towards the GUI,
the board's line-oriented text protocol over a serial port towards the board.
The package also holds boardsim, a simulated board on a pseudo-terminal for
trying the program without hardware.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.ci/" "~$")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Programs in /usr/bin, for serial communication: Debian keeps section "games" for /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "polyglot, xboard")
# Library dependencies are read from the programs themselves where the Debian tool for it exists.
find_program(ZEPH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZEPH_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(ZEPH_DPKG_SHLIBDEPS AND ZEPH_CROSS_ROOT)
    # A Linux cross-build (cmake/linux-cross.cmake): the dependencies come from the built
    # programs and the cross packages' libraries, named as on the target (cross-depends.cmake).
    set(programs $<TARGET_FILE:zephrantile>)
    if(TARGET boardsim)
        list(APPEND programs $<TARGET_FILE:boardsim>)
    endif()
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackCrossDepends.cmake
         CONTENT "set(ZEPH_CROSS_PROGRAMS \"${programs}\")
set(ZEPH_CROSS_LIBRARY_DIR \"${ZEPH_CROSS_ROOT}/lib\")
set(ZEPH_DEBIAN_ARCH \"${ZEPH_DEBIAN_ARCH}\")
set(ZEPH_CROSS_WORK_DIR \"${PROJECT_BINARY_DIR}/cross-depends\")
include(\"${PROJECT_SOURCE_DIR}/cmake/cross-depends.cmake\")
")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackCrossDepends.cmake)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# The package's architecture: this machine's, which CPack asks dpkg for, or the cross-build's
# target (cmake/linux-arm64.cmake, linux-armhf.cmake).
if(ZEPH_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEPH_DEBIAN_ARCH})
endif()

include(CPack)
