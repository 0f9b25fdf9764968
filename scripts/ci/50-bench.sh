#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the bench preset. Its tests check the exact figures of a cycle (the
# system calls, no heap allocation); the microbenchmarks run briefly; then the
# side-by-side cycle-cost comparison with a few cycles. Speed is not asserted:
# the last two fail only when something does not run, or when the daemon and
# the shell baseline write different documents. Figures: docs/performance.md.
# The comparison runs once more with gawk in a UTF-8 locale and with BusyBox's
# awk in place of the machine's awk (Debian's default is mawk), as the scripts
# must run with whichever POSIX awk a machine has.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_group build test bench

start=$SECONDS
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${JOBS:-$(nproc)}" >/dev/null
ctest --preset bench -j2 -V | grep -E '^[0-9]+: (system calls|heap allocations)|tests passed|Failed'
build/bench/bench/cell_poller_micro --benchmark_min_time=0.01
bench/cycle_cost.sh --quick
awks=$(mktemp -d)
for awk in gawk busybox; do
    mkdir "$awks/$awk"
    ln -s "$(command -v "$awk")" "$awks/$awk/awk"   # BusyBox runs the applet named awk
    out=$(LC_ALL=C.UTF-8 PATH=$awks/$awk:$PATH bench/cycle_cost.sh --quick 2>&1) ||
        { echo "$out"; echo "FAIL: bench/cycle_cost.sh with $awk as awk" >&2; exit 1; }
    echo "with $awk as awk: $(grep -E '^same document' <<<"$out")"
done
rm -rf "$awks"
echo "50-bench: done in $((SECONDS - start)) s"
