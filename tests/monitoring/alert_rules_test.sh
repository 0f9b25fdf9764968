#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The shipped alert rules: promtool checks them, then runs our unit tests of
# them (which name the rules file relative to themselves).
#   alert_rules_test.sh RULES UNIT_TESTS
# Exit 77 (skipped) without promtool.
set -euo pipefail
rules=$1
unit_tests=$2
if ! command -v promtool >/dev/null; then
    echo "skipped: promtool not found (Debian package prometheus)"
    exit 77
fi
promtool check rules "$rules"
promtool test rules "$unit_tests"
