#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# A parent project's BUILD_TESTING (CTest's, ON by default) is its own: as a
# subdirectory (the parent of subproject/), cell_poller adds no test.
#   subproject_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$(dirname "$0")/subproject" -B "$work" -DCELL_POLLER_SOURCE_DIR="$src" >"$work.log" 2>&1 ||
    { cat "$work.log"; rm -f "$work.log"; echo "FAIL: the parent project does not configure"; exit 1; }
rm -f "$work.log"
grep -q '^BUILD_TESTING:BOOL=ON$' "$work/CMakeCache.txt" || { echo "FAIL: the parent's BUILD_TESTING is not ON"; exit 1; }
[[ -f $work/cell_poller/src/Makefile || -f $work/build.ninja ]] || { echo "FAIL: cell_poller not configured as a subdirectory"; exit 1; }
tests=$(ctest --test-dir "$work" -N | sed -n 's/^Total Tests: //p')
[[ $tests == 0 ]] || { echo "FAIL: as a subproject, ${tests:-?} tests of ours were added"; exit 1; }
echo "ok: as a subproject with the parent's BUILD_TESTING ON, no test of ours"
