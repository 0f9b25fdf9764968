#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The installed daemon of a hardened build: hardening-check passes, no
# executable stack, and unused code is dropped (some function of the
# daemon's modules that it never calls is missing from it: without
# --gc-sections every function of a linked object file stays).
#   daemon_hardening_test.sh STAGE CORE_LIBRARY DAEMON
set -uo pipefail
stage=$1 core=$2 daemon=$3
command -v hardening-check >/dev/null || { echo "SKIP: no hardening-check (Debian package devscripts)"; exit "${CELL_POLLER_SKIP:-77}"; }
# Debian 12's C library start files carry no CET marks, so no executable
# linked against them (Debian's own included) passes the control-flow check:
# --nocfprotection skips that one (its short form is not the -b its manual
# says).
hardening-check --nocfprotection "$stage/usr/sbin/cell_poller" || { echo "FAIL: hardening-check"; exit 1; }
functions() { nm --defined-only -C "$@" 2>/dev/null | awk '$2 ~ /^[Tt]$/ { $1 = $2 = ""; print substr($0, 3) }' | sort -u; }
dropped=$(comm -23 <(functions "$core") <(functions "$daemon"))
[[ -n $dropped ]] || { echo "FAIL: no unused function dropped from cell_poller: --gc-sections not in effect"; exit 1; }
echo "ok: unused code dropped, e.g. $(head -n1 <<<"$dropped")"
if readelf -W -l "$stage/usr/sbin/cell_poller" | grep 'GNU_STACK.*RWE' >/dev/null; then
    echo "FAIL: executable stack"
    exit 1
fi
