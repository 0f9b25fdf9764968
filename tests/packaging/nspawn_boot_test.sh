#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Boots a minimal Debian 12 in systemd-nspawn with the staged files (fixture
# staged) and checks that the sandboxed service really works (nspawn/probe.sh):
# verify alone only reads the unit. Then, in the same boot, each package the
# checks deb_cpack and deb_debhelper left in OUT/debs through its life under
# dpkg (nspawn/deb_lifecycle.sh): install, upgrade to the next revision,
# remove, purge. The Debian system is made once with debootstrap and kept in
# ROOTFS; each boot runs in a copy of it.
#   nspawn_boot_test.sh SOURCE_DIR STAGE OUT ROOTFS
set -uo pipefail
src=$1 stage=$2 out=$3 rootfs=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deb_lib.sh"
[[ $(id -u) == 0 ]] || { echo "SKIP: booting a system in systemd-nspawn needs root"; exit "${CELL_POLLER_SKIP:-77}"; }
skip_without systemd-nspawn -- systemd-container
skip_without debootstrap -- debootstrap
for f in debs/cpack-1.deb debs/cpack-2.deb debs/dh-1.deb debs/dh-2.deb settings; do
    [[ -f $out/$f ]] || fail "no $out/$f: the checks deb_cpack and deb_debhelper run first"
done
if [[ ! -x $rootfs/lib/systemd/systemd ]]; then
    rm -rf "$rootfs"
    debootstrap --variant=minbase --include=systemd,systemd-sysv bookworm "$rootfs" >"$out/debootstrap.log" 2>&1 ||
        { tail "$out/debootstrap.log"; fail "debootstrap"; }
fi
# debootstrap may leave the new system's /proc mounted; copying it would never end.
if mountpoint -q "$rootfs/proc"; then umount -l "$rootfs/proc"; fi
machine=$(mktemp -d "$out/machine.XXXXXX")
trap 'rm -rf "$machine"' EXIT
cp -a "$rootfs/." "$machine/"
cp -a "$stage/usr/." "$machine/usr/"
# /lib may be a link to usr/lib in the new system: place the unit by name.
unit=$(cd "$stage" && find . -path '*/systemd/system/cell_poller.service' | head -n1)
[[ -n $unit ]] || fail "no unit staged"
install -D -m 0644 "$stage/$unit" "$machine/usr/lib/systemd/system/cell_poller.service"
# The scenario takes its replies from the fixture beside it: keep their layout.
mkdir -p "$machine/usr/share/probe"
(cd "$src" && cp --parents tools/modem_sim/scenarios/normal.scn tests/golden/worked_*.txt "$machine/usr/share/probe/")
install -m 0644 "$here/nspawn/modem-sim.service" "$here/nspawn/probe.service" "$machine/etc/systemd/system/"
install -m 0755 "$here/nspawn/probe.sh" "$here/nspawn/packages.sh" "$here/nspawn/deb_lifecycle.sh" "$machine/"
# The packages' turn, once the staged files are gone.
{ (cd "$stage" && find usr -type f -o -type l) | sed 's|^|/|'; echo /usr/lib/systemd/system/cell_poller.service; } \
    >"$machine/staged.txt"
cp -r "$out/debs" "$machine/debs"
cp "$out/settings" "$machine/settings"
wants=$machine/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants"
ln -sf /usr/lib/systemd/system/cell_poller.service "$wants/cell_poller.service"
ln -sf /etc/systemd/system/probe.service "$wants/probe.service"
timeout 240 systemd-nspawn -q -D "$machine" -b --register=no --keep-unit >"$out/nspawn.log" 2>&1 ||
    { tail -n 20 "$out/nspawn.log"; fail "systemd-nspawn"; }
result=$(cat "$machine/result.txt" 2>/dev/null || true)
if ! grep -q '^DONE' <<<"$result" || ! grep -q '^PACKAGES DONE' <<<"$result" || grep -q '^FAIL' <<<"$result"; then
    echo "$result"
    fail "the service or a package misbehaved under systemd"
fi
grep '^PASS' <<<"$result"
