# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The metrics document with the real monitoring parts, all host tools:
# promtool on every document of the drive scenario, Debian's node exporter
# and Prometheus serving it; the shipped alert rules, checked and unit-tested
# by promtool.
set(HOST_ONLY monitoring_test.cpp)
set(alert_rules_ARGS ${PROJECT_SOURCE_DIR}/packaging/prometheus/cell_poller.rules.yml
    ${CMAKE_CURRENT_LIST_DIR}/prometheus/cell_poller_rules_test.yml)
set(alert_rules_PROPERTIES SKIP_RETURN_CODE 77)
