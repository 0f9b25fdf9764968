#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Soak: the real daemon (the end-to-end tests' short-pause copy) against
# modem_sim for a long schedule of polls with injected faults, with a
# concurrent reader of the report. See soak/soak.py for what is checked.
#
#   soak/soak.sh [--sanitize] [--terminal cooked] [--cycles N] [--seed S]
#                [--run-dir DIR] [--max-minutes M]
#
# Default 1000 polls (about 8 minutes). Builds into $BUILD_DIR (default
# build/soak) with $JOBS jobs; the run directory (schedule, logs, summary) is
# printed at the end and kept. --sanitize soaks an ASan + UBSan build instead: any report
# aborts it and lands on its stderr, both of which fail the soak (its memory
# figures are then ASan's, not the daemon's). --terminal cooked gives the
# modem a USB serial port's cooked terminal and soaks the raw build
# (CELL_POLLER_MODEM_RAW) against it.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev libxml2-dev python3)
source scripts/lib/packages.sh
ensure_packages "${PACKAGES[@]}"

build=${BUILD_DIR:-build/soak}/main
flags=()
soak_args=()
daemon=cell_poller_short
while (($#)); do
    case $1 in
    --sanitize)
        build=${BUILD_DIR:-build/soak}/asan
        flags=(-DCELL_POLLER_SANITIZE=ON)
        # ASan's allocator keeps its own books; its pages are not the daemon's.
        soak_args+=(--sanitized) ;;
    --terminal)
        [[ ${2:-} == cooked ]] && daemon=cell_poller_raw
        soak_args+=("$1" "${2:-}")
        shift ;;
    *) soak_args+=("$1") ;;
    esac
    shift
done
# The end-to-end tests' copies of the daemon (tests/daemons.cmake);
# cell_poller_raw is cell_poller_short built with CELL_POLLER_MODEM_RAW.
cmake --preset soak -B "$build" "${flags[@]}" >/dev/null
# What the soak reads of that copy: its paths, the fields, the commands, the
# report's template and the trace's lines, written from the daemon's headers.
cmake --build "$build" -j"${JOBS:-$(nproc)}" \
    --target "$daemon" modem_sim soak_reader "${daemon}_soak_facts" >/dev/null

exec python3 soak/soak.py --daemon "$build/tests/$daemon" \
    --modem-sim "$build/tools/modem_sim/modem_sim" --reader "$build/soak/soak_reader" \
    --facts "$build/soak/$daemon.soak.json" "${soak_args[@]}"
