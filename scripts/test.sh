#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Builds cell_poller and runs every test. On a fresh Debian 12 machine, run
# as root it installs the missing packages first; otherwise it names them.
# Extra arguments go to cmake's configure step; BUILD_DIR picks the build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages cmake make g++ pkg-config libgtest-dev libgmock-dev libxml2-dev python3 strace busybox lua5.1

BUILD=${BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
