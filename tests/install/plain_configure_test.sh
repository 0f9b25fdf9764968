#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# No build type, no flags: CMake's own (none) and the project's link hygiene,
# nothing else on the daemon's compile and link lines, in a plain configure.
#   plain_configure_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work/build" -G "Unix Makefiles" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: plain configure"; exit 1; }
lines=$(cat "$work/build/src/CMakeFiles/cell_poller.dir/"{flags.make,link.txt}) || exit 1
if added=$(grep -oE -- ' -(O[^ ]*|[DU] ?_FORTIFY_SOURCE[^ ]*|f(no-)?stack-[^ ]*|f(no-)?(PIE|pie|PIC|pic)|(no-)?pie|Wl,-z,[^ ]*|fcf-protection[^ ]*)' <<<"$lines"); then
    echo "FAIL: a plain configure adds:" $added
    exit 1
fi
echo "ok: no optimisation or hardening flag on the daemon's lines"
