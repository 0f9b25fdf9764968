#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the oldest compilers the docs name, Debian 12's g++-11 and clang-13 (the
# defaults, g++ 12 and clang 14, build everything else): the daemon and the
# unit tests with the default preset's settings (warnings as errors), both at
# once in build/ci-build/<compiler>, and the unit tests run. What a plain
# configure and a parent project get are tests (tests/install/, label
# install).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
source scripts/lib/side_by_side.sh
ensure_group build test old-compilers

ROOT=build/ci-build
JOBS=${JOBS:-$(nproc)}
mkdir -p "$ROOT"
declare -A CXX=([gcc-11]=g++-11 [clang-13]=clang++-13)
# One compiler's tree. Without the tools, the tests are the unit tests (and C
# is not needed).
build() {
    cmake --preset default -B "$ROOT/$1" -DCMAKE_CXX_COMPILER="${CXX[$1]}" -DCELL_POLLER_BUILD_TOOLS=OFF &&
        cmake --build "$ROOT/$1" -j"$JOBS" --target cell_poller unit_tests &&
        ctest --test-dir "$ROOT/$1" -L '^unit$' --no-tests=error --output-on-failure -j"$JOBS"
}
rm -f "$ROOT"/gcc-11.log "$ROOT"/clang-13.log
side_by_side "daemon and unit tests" "$ROOT" build gcc-11 clang-13
