#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: what the build promises an integrator, quickly. The oldest compilers
# the docs name, Debian 12's g++-11 and clang-13 (the defaults, g++ 12 and
# clang 14, build everything else): the daemon and the unit tests with the
# default preset's settings (warnings as errors), both at once in
# build/ci-build/<compiler>, and the unit tests run. A plain configure: no
# optimisation or hardening flag of the project's. A parent project's
# BUILD_TESTING: no test of ours.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_group build test old-compilers

start=$SECONDS
ROOT=build/ci-build
mkdir -p "$ROOT"
# build NAME CXX: one compiler's tree; its log is $ROOT/NAME.log. Without the
# tools, the tests are the unit tests (and C is not needed).
build() {
    cmake --preset default -B "$ROOT/$1" -DCMAKE_CXX_COMPILER="$2" -DCELL_POLLER_BUILD_TOOLS=OFF &&
        cmake --build "$ROOT/$1" -j"$(nproc)" --target cell_poller unit_tests &&
        ctest --test-dir "$ROOT/$1" -L '^unit$' --no-tests=error --output-on-failure -j"$(nproc)"
}
declare -A pid
build gcc-11 g++-11 >"$ROOT/gcc-11.log" 2>&1 &
pid[gcc-11]=$!
build clang-13 clang++-13 >"$ROOT/clang-13.log" 2>&1 &
pid[clang-13]=$!
status=0
for name in gcc-11 clang-13; do
    if wait "${pid[$name]}"; then
        echo "$name: $(grep -E '^[0-9]+% tests passed' "$ROOT/$name.log")"
    else
        status=1
        echo "=== $name FAILED; last lines of $ROOT/$name.log:"
        tail -n 40 "$ROOT/$name.log"
    fi
done
# No build type, no flags: CMake's own (none) and the project's link hygiene,
# nothing else on the daemon's compile and link lines.
cmake -S . -B "$ROOT/plain" >"$ROOT/plain.log" 2>&1 || { cat "$ROOT/plain.log"; status=1; }
lines=$(cat "$ROOT/plain/src/CMakeFiles/cell_poller.dir/"{flags.make,link.txt})
if added=$(grep -oE -- ' -(O[^ ]*|[DU] ?_FORTIFY_SOURCE[^ ]*|f(no-)?stack-[^ ]*|f(no-)?(PIE|pie|PIC|pic)|(no-)?pie|Wl,-z,[^ ]*|fcf-protection[^ ]*)' <<<"$lines"); then
    echo "FAIL: a plain configure adds:" $added >&2
    status=1
else
    echo "plain configure: no optimisation or hardening flag on the daemon's lines"
fi
# A parent project's BUILD_TESTING (CTest's, ON by default) is its own: as a
# subdirectory, cell_poller adds no test.
parent=$ROOT/parent
rm -rf "$parent" && mkdir -p "$parent"
cat >"$parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
include(CTest)
add_subdirectory($PWD cell_poller)
CMAKE
cmake -S "$parent" -B "$parent/build" >"$ROOT/parent.log" 2>&1 || { cat "$ROOT/parent.log"; status=1; }
tests=$(ctest --test-dir "$parent/build" -N | sed -n 's/^Total Tests: //p')
if [[ $tests == 0 ]]; then
    echo "as a subproject with the parent's BUILD_TESTING ON: no test of ours"
else
    echo "FAIL: as a subproject, ${tests:-?} tests of ours were added" >&2
    status=1
fi
echo "12-build: done in $((SECONDS - start)) s"
exit "$status"
