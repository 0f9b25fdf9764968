#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. The tests start the daemon and modem_sim from
# this build, so both run sanitized too. Any finding aborts the process that
# made it, and its report goes to stderr, which the daemon tests treat as a
# failure. _GLIBCXX_ASSERTIONS adds bounds checks to std::array indexing, which
# ASan cannot see inside cell_info (its fields lie back to back).
# GCC's sanitizer instrumentation makes -Wmaybe-uninitialized fire inside
# libstdc++'s own headers (std::regex, std::function); the ordinary build keeps
# that warning as an error.
set -euo pipefail
cd "$(dirname "$0")/../.."

FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
FLAGS+=" -D_GLIBCXX_ASSERTIONS -Wno-maybe-uninitialized"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

BUILD_DIR=${BUILD_DIR:-build/asan} scripts/test.sh -DCMAKE_CXX_FLAGS="$FLAGS"
