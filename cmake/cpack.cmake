# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# "cpack -G DEB" (or the "package" target) in a build directory makes one
# Debian package of everything "cmake --install" installs there. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr: the package installs under the prefix the
# unit and man pages were configured with. A cross build's toolchain file
# names the package's architecture.
include_guard(GLOBAL)

set(CELL_POLLER_DEB_MAINTAINER "cell_poller maintainers <root@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cell-poller)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LTE modem cell information poller")
set(CPACK_PACKAGE_DESCRIPTION
    "Polls the modem's AT command channel every cycle and publishes the cell's\n"
    "registration, frequency and signal values as a small XML report.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CELL_POLLER_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the binaries themselves, where dpkg-shlibdeps can read
# them: a native build with dpkg-dev installed. Otherwise the libraries that
# the tools link (the daemon needs only the C library).
find_program(CELL_POLLER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CELL_POLLER_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
