#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Builds cell_poller and runs every test. On a fresh Debian 12 machine, run
# as root it installs the missing packages first; otherwise it names them.
# Configures, builds and tests with a preset of CMakePresets.json (PRESET,
# default "default": tests on, warnings as errors, in build/default); extra
# arguments go to cmake's configure step; BUILD_DIR puts the build in another
# tree (PRESET's settings, every test run); JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_group build test monitoring

PRESET=${PRESET:-default}
JOBS=${JOBS:-$(nproc)}
if [[ -n ${BUILD_DIR:-} ]]; then
    cmake --preset "$PRESET" -B "$BUILD_DIR" "$@"
    cmake --build "$BUILD_DIR" -j"$JOBS"
    # A test preset always runs in its configure preset's tree: here the
    # options of the default and asan test presets, given by hand (the whole
    # anomaly table is left to its own preset).
    ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -LE '^anomaly$' -j"$JOBS"
else
    cmake --preset "$PRESET" "$@"
    cmake --build --preset "$PRESET" -j"$JOBS"
    ctest --preset "$PRESET" -j"$JOBS"
fi
