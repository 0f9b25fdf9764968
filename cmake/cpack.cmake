# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# "cpack -G DEB" (or the "package" target) in a build directory makes one
# Debian package of everything "cmake --install" installs there. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr: the package installs under the prefix the
# unit and man pages were configured with. A cross build's toolchain file
# names the package's architecture.
#
# What only the package needs is added to CPack's staging tree, not to the
# install rules, so a plain "cmake --install" (and every recipe) stays as it
# is: cmake/deb_stage.cmake drops the sections CPack's strip leaves,
# compresses the man pages and adds the copyright file and the Debian
# changelog, both made here from LICENSE and CHANGELOG.md.
include_guard(GLOBAL)

# A placeholder of the project's own: whoever publishes a package sets theirs.
set(CELL_POLLER_DEB_MAINTAINER "cell_poller maintainers <maintainers@cell-poller.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CELL_POLLER_DEB_RELEASE 1 CACHE STRING "Debian revision of the package (VERSION-RELEASE)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cell-poller)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LTE modem cell information poller")
# One string: a list here would reach the control file joined with ';'.
set(CPACK_PACKAGE_DESCRIPTION
    "Polls the modem's AT command channel every cycle and publishes the cell's\n\
registration, frequency and signal values as a small XML report.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CELL_POLLER_DEB_RELEASE})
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

include(${CMAKE_CURRENT_LIST_DIR}/deb_files.cmake)
set(_cp_deb ${CMAKE_BINARY_DIR}/deb-files)
cell_poller_deb_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${_cp_deb}/copyright)
cell_poller_deb_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${_cp_deb}/changelog.Debian
  PACKAGE ${CPACK_PACKAGE_NAME} VERSION ${PROJECT_VERSION} RELEASE ${CELL_POLLER_DEB_RELEASE}
  MAINTAINER "${CELL_POLLER_DEB_MAINTAINER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
# What dh_installsystemd gives a package (enabled and started on install,
# restarted after an upgrade, stopped on removal), and on purge the removal
# of what the daemon made, at this build's paths. A debhelper package takes
# deb-files/debhelper/postrm (docs/installing.md).
cell_poller_deb_scripts(${_cp_deb})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_cp_deb}/cpack/postinst ${_cp_deb}/cpack/prerm ${_cp_deb}/cpack/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A build that writes metrics suggests the exporter that serves them.
if(NOT "${CELL_POLLER_METRICS_PATH}" STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS prometheus-node-exporter)
endif()
# Read by deb_stage.cmake (CPack hands every CPACK_ variable to it).
set(CPACK_CELL_POLLER_DEB_FILES ${_cp_deb})
set(CPACK_CELL_POLLER_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_CELL_POLLER_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_CELL_POLLER_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_CELL_POLLER_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)
unset(_cp_deb)
include(CPack)
