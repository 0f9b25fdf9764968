#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The build's "cmake --install" with DESTDIR, into a fresh STAGE that the
# other checks of the staged files read (the CTest fixture staged).
#   stage_test.sh BUILD STAGE
set -euo pipefail
build=$1 stage=$2
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }
[[ -x $stage/usr/sbin/cell_poller ]] || { echo "FAIL: nothing staged at $stage/usr/sbin/cell_poller"; exit 1; }
echo "staged $(cd "$stage" && find . -type f | wc -l) files in $stage"
