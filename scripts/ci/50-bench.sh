#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the benchmarks build and run. Microbenchmarks briefly, then the whole
# cycle-cost comparison with a few cycles. Speed is not asserted: this fails
# only when something does not build or run, or when the daemon and the shell
# baseline write different documents. Figures: docs/performance.md.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(cmake make g++ libbenchmark-dev strace valgrind time binutils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

start=$SECONDS
bench/cycle_cost.sh --quick -b build/ci-bench
echo "50-bench: done in $((SECONDS - start)) s"
