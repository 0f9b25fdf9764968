#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged man pages: mandoc -T lint finds nothing, and man -l lays each
# out through groff without a warning (--warnings: e.g. a line it could not
# break) and with a NAME section.
#   man_pages_test.sh STAGE
set -uo pipefail
stage=$1
for tool in mandoc man groff; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool (Debian packages mandoc, man-db, groff-base)"; exit "${CELL_POLLER_SKIP:-77}"; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for f in usr/share/man/man8/cell_poller.8 usr/share/man/man1/cell_decode.1 usr/share/man/man1/modem_sim.1; do
    [[ -f $stage/$f ]] || { echo "FAIL: $f not staged"; status=1; continue; }
    before=$status
    lint=$(mandoc -T lint "$stage/$f" 2>&1) || true
    [[ -z $lint ]] || { echo "FAIL: mandoc -T lint $f:"$'\n'"$lint"; status=1; }
    if ! err=$(MANWIDTH=80 man --warnings -l "$stage/$f" 2>&1 >"$work/rendered.txt"); then
        echo "FAIL: man -l $f failed: $err"
        status=1
        continue
    fi
    [[ -z $err ]] || { echo "FAIL: man -l $f:"$'\n'"$err"; status=1; }
    grep -q '^NAME' "$work/rendered.txt" || { echo "FAIL: man -l $f rendered no NAME section"; status=1; }
    ((status != before)) || echo "$f: lint-clean, rendered"
done
exit "$status"
