# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Each system call failing in turn, under strace's fault injection. The whole
# table has the label anomaly, which the test presets leave out but for its
# own (ctest --preset anomaly); its short form, the Short/ cases, runs with
# the daemon tests.
set(anomaly_tests_FILTER_LABELS "Table/*" anomaly "Short/*" daemon)
