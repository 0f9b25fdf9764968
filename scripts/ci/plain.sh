#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the build as anyone configures it first, without a preset, a build type
# or warnings as errors, and the whole suite (but the whole anomaly table, as
# in the presets) against it. The suite must not depend on what the host
# holds: a lock file that an earlier run of the installed daemon left at its
# default path is there while it runs (made here where missing, as root, and
# removed again).
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
lock=/var/run/cell_poller.lock
made=
if [[ ! -e $lock && $(id -u) == 0 ]]; then
    : >"$lock" && made=$lock
fi
trap '[[ -z $made ]] || rm -f "$made"' EXIT
[[ ! -e $lock ]] || echo "with $lock present"
cmake -S . -B build/plain -DBUILD_TESTING=ON
cmake --build build/plain -j"$JOBS"
ctest --test-dir build/plain --output-on-failure --no-tests=error -LE '^anomaly$' -j"$JOBS"
