# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Programs of their own: scripts/musl-test.sh builds daemon_tests and
# metrics_daemon_tests and runs their tests against musl copies; the others
# need root, strace or a neighbour, which that run does not give.
set(metrics_daemon_test_PROGRAM metrics_daemon_tests)
set(neighbour_test_PROGRAM neighbour_tests)
set(daemon_syscalls_test_PROGRAM daemon_syscall_tests)
set(report_faults_test_PROGRAM report_fault_tests)
