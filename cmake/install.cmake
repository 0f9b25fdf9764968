# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# What "cmake --install" puts beside the binaries, and the CPack DEB package.
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. Paths follow GNUInstallDirs (included by the top level); each file
# belongs to one install component, so that a package can take only the
# daemon ("cmake --install <build> --component daemon"):
#
#   daemon  sbin/cell_poller             (install rule in src/)
#           <unit dir>/cell_poller.service           CELL_POLLER_INSTALL_SYSTEMD_UNIT
#           <sysconfdir>/init.d/cell_poller (procd)  CELL_POLLER_INSTALL_PROCD_INIT
#   tools   bin/cell_decode, bin/modem_sim, share/man/man1/cell_decode.1, modem_sim.1
#   docs    share/man/man8/cell_poller.8, share/doc/cell-poller/report-format.md (CMAKE_INSTALL_DOCDIR)
#           share/doc/cell-poller/examples/read_report.{sh,lua,c}
#
# The unit directory is CELL_POLLER_SYSTEMD_UNIT_DIR: by default what
# "pkg-config --variable=systemdsystemunitdir systemd" says in a native build
# (Debian 12: /lib/systemd/system), else lib/systemd/system under the prefix.
#
# The man pages, the unit and the init script are configured with this
# build's settings and install paths, so configure with the prefix the files
# will live under (-DCMAKE_INSTALL_PREFIX=/usr for a firmware image or a
# package) and stage them with DESTDIR.
include_guard(GLOBAL)

option(CELL_POLLER_INSTALL_SYSTEMD_UNIT "Install the systemd unit" ON)
# Off by default: on a systemd or SysV system an init script in procd's
# dialect would only confuse the init scripts' tools.
option(CELL_POLLER_INSTALL_PROCD_INIT "Install the OpenWrt procd init script" OFF)
if(NOT DEFINED CACHE{CELL_POLLER_SYSTEMD_UNIT_DIR})
  # Asked once, at the first configure; a cross build's pkg-config would
  # describe the build machine, so it is not asked there.
  set(_cp_unit_dir "lib/systemd/system")
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(_cp_pkg_unit_dir systemd systemdsystemunitdir)
      if(_cp_pkg_unit_dir)
        set(_cp_unit_dir "${_cp_pkg_unit_dir}")
      endif()
      unset(_cp_pkg_unit_dir)
    endif()
  endif()
  set(CELL_POLLER_SYSTEMD_UNIT_DIR "${_cp_unit_dir}" CACHE STRING
      "Directory of the systemd unit, relative to the prefix or absolute")
  unset(_cp_unit_dir)
endif()

# modem_sim's own rule would be in tools/modem_sim; this one stands in until
# it has one.
if(TARGET modem_sim)
  install(TARGETS modem_sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# Values the configured files use beyond the cache variables.
get_filename_component(CELL_POLLER_REPORT_DIR "${CELL_POLLER_REPORT_PATH}" DIRECTORY)
get_filename_component(CELL_POLLER_LOCK_DIR "${CELL_POLLER_LOCK_PATH}" DIRECTORY)
get_filename_component(CELL_POLLER_MODEM_DEVICE_NAME "${CELL_POLLER_MODEM_DEVICE}" NAME)
set(_cp_staged ${CMAKE_BINARY_DIR}/installed-files)

# Manual pages.
configure_file(${PROJECT_SOURCE_DIR}/man/cell_poller.8.in ${_cp_staged}/cell_poller.8 @ONLY)
install(FILES ${_cp_staged}/cell_poller.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT docs)
foreach(tool cell_decode modem_sim)
  if(TARGET ${tool})
    configure_file(${PROJECT_SOURCE_DIR}/man/${tool}.1.in ${_cp_staged}/${tool}.1 @ONLY)
    install(FILES ${_cp_staged}/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()

# The report's format, for whoever writes its reader.
install(FILES ${PROJECT_SOURCE_DIR}/docs/report-format.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT docs)
# Example readers of it, as source: to copy into the reader's own firmware.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/read_report.sh
                 ${PROJECT_SOURCE_DIR}/examples/read_report.lua
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/read_report.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT docs)

if(CELL_POLLER_INSTALL_SYSTEMD_UNIT)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/cell_poller.service.in
                 ${_cp_staged}/cell_poller.service @ONLY)
  install(FILES ${_cp_staged}/cell_poller.service DESTINATION ${CELL_POLLER_SYSTEMD_UNIT_DIR}
          COMPONENT daemon)
endif()

if(CELL_POLLER_INSTALL_PROCD_INIT)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/openwrt/cell_poller.init.in
                 ${_cp_staged}/cell_poller.init @ONLY)
  # /etc/init.d with the /usr prefix of a firmware image (GNUInstallDirs).
  install(PROGRAMS ${_cp_staged}/cell_poller.init
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/init.d RENAME cell_poller COMPONENT daemon)
endif()
unset(_cp_staged)

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)
