#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged systemd unit: systemd-analyze verify says nothing about it (and
# does notice a mistyped key in a copy), and its exposure score stays at 2.0
# or below (systemd-analyze security), so that the sandboxing cannot erode.
#   systemd_unit_test.sh STAGE
set -uo pipefail
stage=$1
unit=$(find "$stage" -path '*/systemd/system/cell_poller.service' | head -n1)
[[ -n $unit ]] || { echo "FAIL: no unit staged"; exit 1; }
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze (Debian package systemd)"; exit "${CELL_POLLER_SKIP:-77}"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/unit" "$work/broken"
# verify checks that ExecStart exists and is executable, and that the
# Documentation= man page can be found: point both at the staged files. It
# exits 0 on unknown or malformed keys, so any message at all is a failure.
sed "s|^ExecStart=/usr/sbin/|ExecStart=$stage/usr/sbin/|" "$unit" >"$work/unit/cell_poller.service"
verify() { MANPATH=$stage/usr/share/man systemd-analyze verify "$1" 2>&1; }
out=$(verify "$work/unit/cell_poller.service") || { echo "FAIL: systemd-analyze verify:"$'\n'"$out"; exit 1; }
[[ -z $out ]] || { echo "FAIL: systemd-analyze verify:"$'\n'"$out"; exit 1; }
# The same check must notice a mistyped key, or it proves nothing.
sed 's/^Restart=/Restat=/' "$work/unit/cell_poller.service" >"$work/broken/cell_poller.service"
out=$(verify "$work/broken/cell_poller.service") || true
[[ $out == *"Unknown key 'Restat'"* ]] || { echo "FAIL: systemd-analyze verify missed a mistyped key: $out"; exit 1; }
# Exposure score (shown 0.0 best to 10.0 worst; the threshold counts tenths).
if ! systemd-analyze security --offline=yes --threshold=20 "$work/unit/cell_poller.service" \
    >"$work/security.txt" 2>&1; then
    cat "$work/security.txt"
    echo "FAIL: systemd-analyze security: exposure above 2.0"
    exit 1
fi
echo "ok: verified; $(grep -o 'Overall exposure level.*' "$work/security.txt")"
