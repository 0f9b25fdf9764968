# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Configured copies of the daemon for the end-to-end tests: no pause, a short
# suspension, and paths relative to the directory each test runs it in.
# Included by the tests, or alone (CELL_POLLER_BUILD_TEST_DAEMONS) by a build
# for a C library the tests are not built for, whose copies the tests then
# drive through CELL_POLLER_TEST_DAEMON_SHORT, ..._RAW, ..._DEFAULT_DEVICE,
# ..._METRICS and ..._METRICS_ELSEWHERE.
add_cell_poller(cell_poller_short
  DEVICE "appvcom1" REPORT "var/add_param.xml" LOCK "run/cell_poller.lock" PAUSE 0 SUSPEND 1)
add_cell_poller(cell_poller_raw
  DEVICE "appvcom1" REPORT "var/add_param.xml" LOCK "run/cell_poller.lock" PAUSE 0 SUSPEND 1 RAW)
add_cell_poller(cell_poller_default_device
  DEVICE "/dev/appvcom1" REPORT "var/add_param.xml" LOCK "run/cell_poller.lock" PAUSE 0 SUSPEND 1)
# The short copy that also writes the metrics document.
add_cell_poller(cell_poller_metrics
  DEVICE "appvcom1" REPORT "var/add_param.xml" LOCK "run/cell_poller.lock" PAUSE 0 SUSPEND 1
  METRICS "var/cell_poller.prom")
# The same with its metrics in a directory of their own, which a test removes.
add_cell_poller(cell_poller_metrics_elsewhere
  DEVICE "appvcom1" REPORT "var/add_param.xml" LOCK "run/cell_poller.lock" PAUSE 0 SUSPEND 1
  METRICS "metrics/cell_poller.prom")
