#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Soak: the real daemon (a short-pause copy) against modem_sim for a long
# schedule of polls with injected faults, with a concurrent reader of the
# report. See soak/soak.py for what is checked.
#
#   soak/soak.sh [--sanitize] [--cycles N] [--seed S] [--run-dir DIR] [--max-minutes M]
#
# Default 1000 polls (about 8 minutes). Builds into $BUILD_DIR (default
# build/soak); the run directory (schedule, logs, summary) is printed at the
# end and kept. --sanitize soaks an ASan + UBSan build of the daemon instead:
# any report aborts it and lands on its stderr, both of which fail the soak
# (its memory figures are then ASan's, not the daemon's).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake make g++ pkg-config libxml2-dev python3)
source scripts/lib/packages.sh
ensure_packages "${PACKAGES[@]}"

BUILD=${BUILD_DIR:-build/soak}
daemon_build=$BUILD/daemon
flags=()
slack=()
if [[ ${1:-} == --sanitize ]]; then
    shift
    daemon_build=$BUILD/daemon-asan
    flags=(-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -Wno-maybe-uninitialized")
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    # ASan's allocator keeps its own books; its pages are not the daemon's.
    slack=(--rss-slack-kib 256)
fi
# The project configured for the soak: no pause between cycles, a 1 s
# suspension, device and report relative to the run directory.
cmake -S . -B "$daemon_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCELL_POLLER_BUILD_TESTS=OFF \
    -DCELL_POLLER_MODEM_DEVICE=appvcom1 -DCELL_POLLER_REPORT_PATH=var/add_param.xml \
    -DCELL_POLLER_LOCK_PATH=cell_poller.lock \
    -DCELL_POLLER_CYCLE_PAUSE_SECONDS=0 -DCELL_POLLER_SUSPEND_SECONDS=1 "${flags[@]}" >/dev/null
cmake --build "$daemon_build" -j"$(nproc)" --target cell_poller modem_sim >/dev/null
cmake -S soak -B "$BUILD/reader" >/dev/null
cmake --build "$BUILD/reader" -j"$(nproc)" >/dev/null

exec python3 soak/soak.py --daemon "$daemon_build/src/cell_poller" \
    --modem-sim "$daemon_build/tools/modem_sim/modem_sim" --reader "$BUILD/reader/soak_reader" "${slack[@]}" "$@"
