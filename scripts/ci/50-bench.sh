#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the bench preset. Its tests check the exact figures of a cycle (the
# system calls, no heap allocation); the microbenchmarks run briefly; then the
# side-by-side cycle-cost comparison with a few cycles. Speed is not asserted:
# the last two fail only when something does not run, or when the daemon and
# the shell baseline write different documents. Figures: docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_packages cmake make g++ pkg-config libgtest-dev libgmock-dev libxml2-dev python3 \
    libbenchmark-dev strace valgrind time

start=$SECONDS
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
ctest --preset bench -j2 -V | grep -E '^[0-9]+: (system calls|heap allocations)|tests passed|Failed'
build/bench/bench/cell_poller_micro --benchmark_min_time=0.01
bench/cycle_cost.sh --quick
echo "50-bench: done in $((SECONDS - start)) s"
