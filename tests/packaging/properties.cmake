# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The Debian package's purge, its postrm configured as the build configures it
# but with paths under a placeholder that the test replaces with its own
# directory.
include(${PROJECT_SOURCE_DIR}/cmake/deb_files.cmake)
function(_cp_purge_postrm out)
  set(CELL_POLLER_REPORT_PATH "/PURGE_ROOT/var/it's add_param.xml")
  set(CELL_POLLER_METRICS_PATH "/PURGE_ROOT/var/cell_poller.prom")
  set(CELL_POLLER_LOCK_PATH "/PURGE_ROOT/run/cell_poller.lock")
  cell_poller_deb_scripts(${out})
endfunction()
_cp_purge_postrm(${CMAKE_CURRENT_BINARY_DIR}/purge)
set(deb_purge_ARGS ${CMAKE_CURRENT_BINARY_DIR}/purge/debhelper/postrm /PURGE_ROOT)

# Both Debian packages built and linted, and a boot of Debian 12 in
# systemd-nspawn that runs the staged service and takes both packages through
# install, upgrade, removal and purge: only where the build asks for them
# (CELL_POLLER_TEST_INSTALL, the packaging preset), natively. They hand their
# packages on as fixtures, so they are registered here with their arguments.
set(LEFT_OUT deb_cpack_test.sh deb_debhelper_test.sh nspawn_boot_test.sh)
if(NOT CELL_POLLER_TEST_INSTALL OR CMAKE_CROSSCOMPILING)
  return()
endif()
set(_cp_out ${CMAKE_CURRENT_BINARY_DIR}/install-checks)
file(MAKE_DIRECTORY ${_cp_out})
set(CELL_POLLER_NSPAWN_ROOTFS ${CMAKE_BINARY_DIR}/nspawn-rootfs CACHE PATH
    "The minimal Debian 12 the test nspawn_boot makes once and boots copies of")
add_test(NAME deb_cpack COMMAND bash ${dir}/deb_cpack_test.sh ${PROJECT_SOURCE_DIR} ${_cp_out})
set_tests_properties(deb_cpack PROPERTIES FIXTURES_SETUP deb_cpack TIMEOUT 900)
add_test(NAME deb_debhelper
  COMMAND bash ${dir}/deb_debhelper_test.sh ${PROJECT_SOURCE_DIR} ${_cp_out})
set_tests_properties(deb_debhelper PROPERTIES FIXTURES_REQUIRED deb_cpack
  FIXTURES_SETUP deb_debhelper TIMEOUT 900)
add_test(NAME nspawn_boot
  COMMAND bash ${dir}/nspawn_boot_test.sh ${PROJECT_SOURCE_DIR} ${_cp_out}/stage ${_cp_out}
          ${CELL_POLLER_NSPAWN_ROOTFS})
set_tests_properties(nspawn_boot PROPERTIES FIXTURES_REQUIRED "staged;deb_cpack;deb_debhelper"
  TIMEOUT 900)
set_tests_properties(deb_cpack deb_debhelper nspawn_boot PROPERTIES LABELS packaging
  SKIP_RETURN_CODE 77)
unset(_cp_out)
