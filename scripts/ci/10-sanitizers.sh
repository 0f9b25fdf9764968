#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The tests start the daemon and modem_sim from
# this build, so both run sanitized too. Any finding aborts the process that
# made it, and its report goes to stderr, which the daemon tests treat as a
# failure. The flags are the asan preset's (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/../.."

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

PRESET=asan BUILD_DIR=${BUILD_DIR:-build/asan} scripts/test.sh
