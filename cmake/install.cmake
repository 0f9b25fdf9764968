# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# What "cmake --install" puts beside the binaries, and the CPack DEB package.
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. Paths follow GNUInstallDirs (included by the top level). Every
# installed file, its install component, the option it depends on and its
# directory are one row of cmake/installed_files.txt, which the rules below
# install and tests/release/ecosystems_test.py checks the staged trees against; a
# package can take one component ("cmake --install <build> --component daemon").
# The two init scripts both install <sysconfdir>/init.d/cell_poller, so at
# most one of their options can be ON.
#
# The unit directory is CELL_POLLER_SYSTEMD_UNIT_DIR: by default what
# "pkg-config --variable=systemdsystemunitdir systemd" says in a native build
# (Debian 12: /lib/systemd/system), else lib/systemd/system under the prefix.
#
# The man pages, the unit and the procd script are configured with this
# build's settings and install paths, so configure with the prefix the files
# will live under (-DCMAKE_INSTALL_PREFIX=/usr for a firmware image or a
# package) and stage them with DESTDIR.
include_guard(GLOBAL)

option(CELL_POLLER_INSTALL_SYSTEMD_UNIT "Install the systemd unit" ON)
# Off by default: on a systemd or SysV system an init script in procd's
# dialect would only confuse the init scripts' tools.
option(CELL_POLLER_INSTALL_PROCD_INIT "Install the OpenWrt procd init script" OFF)
# Off by default: a distribution's package registers an init script itself
# (Yocto's update-rc.d class does; a DEB keeps to the systemd unit).
option(CELL_POLLER_INSTALL_SYSV_INIT "Install the SysV init script as <sysconfdir>/init.d/cell_poller" OFF)
if(CELL_POLLER_INSTALL_PROCD_INIT AND CELL_POLLER_INSTALL_SYSV_INIT)
  message(FATAL_ERROR "CELL_POLLER_INSTALL_PROCD_INIT and CELL_POLLER_INSTALL_SYSV_INIT both "
          "install <sysconfdir>/init.d/cell_poller: turn one of them OFF")
endif()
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

# Values the configured files use beyond the cache variables.
get_filename_component(CELL_POLLER_REPORT_DIR "${CELL_POLLER_REPORT_PATH}" DIRECTORY)
get_filename_component(CELL_POLLER_LOCK_DIR "${CELL_POLLER_LOCK_PATH}" DIRECTORY)
# Empty in a build without metrics (CELL_POLLER_METRICS_PATH empty or unset).
get_filename_component(CELL_POLLER_METRICS_DIR "${CELL_POLLER_METRICS_PATH}" DIRECTORY)
get_filename_component(CELL_POLLER_MODEM_DEVICE_NAME "${CELL_POLLER_MODEM_DEVICE}" NAME)
set(_cp_staged ${CMAKE_BINARY_DIR}/installed-files)

set(_cp_table ${CMAKE_CURRENT_LIST_DIR}/installed_files.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cp_table})
file(STRINGS ${_cp_table} _cp_rows REGEX "^[a-z]")
foreach(_cp_row IN LISTS _cp_rows)
  string(REGEX REPLACE "[ \t]+" ";" _cp_row "${_cp_row}")
  list(GET _cp_row 0 _cp_component)
  list(GET _cp_row 1 _cp_condition)
  list(GET _cp_row 2 _cp_mode)
  list(GET _cp_row 3 _cp_dir)
  list(GET _cp_row 4 _cp_name)
  list(GET _cp_row 5 _cp_source)
  if(_cp_source MATCHES "^target:" OR NOT (_cp_condition STREQUAL "-" OR ${_cp_condition}))
    continue()  # a target's own rule installs it
  endif()
  # SYSCONFDIR is taken absolute (/etc with the /usr prefix of a firmware image).
  if(_cp_dir MATCHES "^SYSTEMD_UNIT_DIR(.*)$")
    set(_cp_dir "${CELL_POLLER_SYSTEMD_UNIT_DIR}${CMAKE_MATCH_1}")
  elseif(_cp_dir MATCHES "^SYSCONFDIR(.*)$")
    set(_cp_dir "${CMAKE_INSTALL_FULL_SYSCONFDIR}${CMAKE_MATCH_1}")
  elseif(_cp_dir MATCHES "^([A-Z]+)(.*)$")
    set(_cp_dir "${CMAKE_INSTALL_${CMAKE_MATCH_1}}${CMAKE_MATCH_2}")
  endif()
  if(_cp_source MATCHES "^@(.*)$")
    set(_cp_file ${_cp_staged}/${_cp_component}/${_cp_name})
    configure_file(${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1} ${_cp_file} @ONLY)
  else()
    set(_cp_file ${PROJECT_SOURCE_DIR}/${_cp_source})
  endif()
  if(_cp_mode STREQUAL "0755")
    set(_cp_type PROGRAMS)
  elseif(_cp_mode STREQUAL "0644")
    set(_cp_type FILES)
  else()
    message(FATAL_ERROR "${_cp_table}: ${_cp_name}: mode ${_cp_mode} is neither 0755 nor 0644")
  endif()
  install(${_cp_type} ${_cp_file} DESTINATION ${_cp_dir} RENAME ${_cp_name}
          COMPONENT ${_cp_component})
endforeach()
foreach(_cp_var IN ITEMS table rows row component condition mode dir name source file type
                         staged)
  unset(_cp_${_cp_var})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)
