#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Builds cell_poller and runs every test. On a fresh Debian 12 machine, run
# as root it installs the missing packages first; otherwise it names them.
# Configures with a preset of CMakePresets.json (PRESET, default "default":
# tests on, warnings as errors); extra arguments go to cmake's configure
# step; BUILD_DIR picks the build, JOBS the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages cmake make g++ pkg-config libgtest-dev libgmock-dev libxml2-dev python3 strace busybox lua5.1

BUILD=${BUILD_DIR:-build/test}
JOBS=${JOBS:-$(nproc)}
cmake --preset "${PRESET:-default}" -B "$BUILD" "$@"
cmake --build "$BUILD" -j"$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
