#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The tests start the daemon and modem_sim from
# this build, so both run sanitized too. Any finding aborts the process that
# made it, and its report goes to stderr, which the daemon tests treat as a
# failure. The flags and the runtimes' options are in cmake/sanitizers.cmake.
set -euo pipefail
cd "$(dirname "$0")/../.."
PRESET=asan scripts/test.sh
