#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged install of a build with prefix /usr and the procd init script
# (the packaging preset's): every file where an integrator looks for it,
# executable or not as it should be, the binaries position-independent,
# nothing left unconfigured, the unit's command and writable directories.
#   staged_layout_test.sh STAGE
set -uo pipefail
stage=$1
# Where pkg-config's systemd answers on Debian 12: /lib/systemd/system.
unit=lib/systemd/system/cell_poller.service
init=etc/init.d/cell_poller
fail() { echo "FAIL: $*"; status=1; }
status=0
[[ -f $stage/$init ]] || { echo "SKIP: no $init staged: the build has CELL_POLLER_INSTALL_PROCD_INIT off"; exit "${CELL_POLLER_SKIP:-77}"; }
for f in usr/sbin/cell_poller usr/bin/cell_decode usr/bin/modem_sim "$init"; do
    [[ -f $stage/$f && -x $stage/$f ]] || fail "$f missing or not executable"
done
mans=(usr/share/man/man8/cell_poller.8 usr/share/man/man1/cell_decode.1 usr/share/man/man1/modem_sim.1)
for f in "${mans[@]}" "$unit" usr/share/doc/cell-poller/report-format.md; do
    [[ -f $stage/$f && ! -x $stage/$f ]] || fail "$f missing or executable"
done
for f in usr/sbin/cell_poller usr/bin/cell_decode usr/bin/modem_sim; do
    file -b "$stage/$f" | grep -q '^ELF .* pie executable' || fail "$f: $(file -b "$stage/$f")"
done
if grep -n '@[A-Za-z_]*@' "${mans[@]/#/$stage/}" "$stage/$unit" "$stage/$init"; then
    fail "unconfigured @NAME@ left in an installed file"
fi
grep -qx 'ExecStart=/usr/sbin/cell_poller' "$stage/$unit" || fail "unit: wrong ExecStart"
grep -qx 'ReadWritePaths=/var' "$stage/$unit" || fail "unit: report directory not writable"
grep -qx 'ReadWritePaths=/var/run' "$stage/$unit" || fail "unit: lock directory not writable"
((status)) || echo "ok: $(cd "$stage" && find . -type f | wc -l) files"
exit "$status"
