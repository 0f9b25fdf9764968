# SPDX-License-Identifier: MIT
# Configured copies of the daemon for the end-to-end tests: no pause, a short
# suspension, and paths relative to the directory each test runs it in.
# Included by the tests, or alone (CELL_POLLER_BUILD_TEST_DAEMONS) by a build
# for a C library the tests are not built for, whose copies the tests then
# drive through CELL_POLLER_TEST_DAEMON_SHORT and ..._DEFAULT_DEVICE.
add_cell_poller(cell_poller_short DEVICE "appvcom1" REPORT "var/add_param.xml" PAUSE 0 SUSPEND 1)
add_cell_poller(cell_poller_default_device
  DEVICE "/dev/appvcom1" REPORT "var/add_param.xml" PAUSE 0 SUSPEND 1)
