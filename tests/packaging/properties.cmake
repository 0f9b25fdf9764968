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
