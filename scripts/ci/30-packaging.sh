#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: the Release build as a firmware integrator installs it (the packaging
# preset, whose tests run first). Stages
# "cmake --install" with DESTDIR and checks the layout, the man pages
# (mandoc -T lint, man -l), the systemd unit (systemd-analyze verify and
# security, then a boot of a minimal Debian in systemd-nspawn that runs it),
# the procd init script, the hardening of the installed daemon
# (hardening-check), the Debian package CPack makes, and one that debhelper
# makes with the debian/rules of docs/installing.md; lintian on both, and
# each one installed, upgraded, removed and purged in that Debian system.
set -euo pipefail
cd "$(dirname "$0")/../.."

apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    cmake make g++ file mandoc man-db groff-base systemd devscripts dpkg-dev debhelper lintian busybox \
    pkg-config libgtest-dev libgmock-dev libxml2-dev python3 strace lua5.1 lua-filesystem >/dev/null

ROOT=build/packaging
rm -rf "$ROOT"
BUILD=$ROOT/release
STAGE=$PWD/$ROOT/stage
fail() { echo "FAIL: $*" >&2; exit 1; }
JOBS=${JOBS:-$(nproc)}

echo "--- Release build, its tests, staged install"
# The preset's tree ($BUILD), with the procd init script as OpenWrt installs it.
cmake --preset packaging -DCELL_POLLER_INSTALL_PROCD_INIT=ON >/dev/null
cmake --build --preset packaging -j"$JOBS" >/dev/null
ctest --preset packaging -j"$JOBS" >"$ROOT/ctest.log" 2>&1 || { tail -n 60 "$ROOT/ctest.log"; fail "tests of the Release build"; }
grep -E '^[0-9]+% tests passed' "$ROOT/ctest.log"
DESTDIR=$STAGE cmake --install "$BUILD" >/dev/null

echo "--- layout"
# Where pkg-config's systemd answers, as here: /lib/systemd/system.
UNIT=lib/systemd/system/cell_poller.service
INIT=etc/init.d/cell_poller
for f in usr/sbin/cell_poller usr/bin/cell_decode usr/bin/modem_sim "$INIT"; do
    [[ -f $STAGE/$f && -x $STAGE/$f ]] || fail "$f missing or not executable"
done
MANS=(usr/share/man/man8/cell_poller.8 usr/share/man/man1/cell_decode.1
      usr/share/man/man1/modem_sim.1)
for f in "${MANS[@]}" "$UNIT" usr/share/doc/cell-poller/report-format.md; do
    [[ -f $STAGE/$f && ! -x $STAGE/$f ]] || fail "$f missing or executable"
done
for f in usr/sbin/cell_poller usr/bin/cell_decode usr/bin/modem_sim; do
    file -b "$STAGE/$f" | grep -q '^ELF .* pie executable' || fail "$f: $(file -b "$STAGE/$f")"
done
if grep -n '@[A-Za-z_]*@' "${MANS[@]/#/$STAGE/}" "$STAGE/$UNIT" "$STAGE/$INIT"; then
    fail "unconfigured @NAME@ left in an installed file"
fi
grep -qx 'ExecStart=/usr/sbin/cell_poller' "$STAGE/$UNIT" || fail "unit: wrong ExecStart"
grep -qx 'ReadWritePaths=/var' "$STAGE/$UNIT" || fail "unit: report directory not writable"
grep -qx 'ReadWritePaths=/var/run' "$STAGE/$UNIT" || fail "unit: lock directory not writable"
echo "ok: $(cd "$STAGE" && find . -type f | wc -l) files"

echo "--- man pages"
for f in "${MANS[@]}"; do
    lint=$(mandoc -T lint "$STAGE/$f" 2>&1) || true
    [[ -z $lint ]] || fail "mandoc -T lint $f:"$'\n'"$lint"
    # man -l through groff; --warnings makes groff report what it could not
    # lay out (e.g. a line it could not break), which must not happen.
    err=$(MANWIDTH=80 man --warnings -l "$STAGE/$f" 2>&1 >"$ROOT/rendered.txt") ||
        fail "man -l $f failed: $err"
    [[ -z $err ]] || fail "man -l $f:"$'\n'"$err"
    grep -q '^NAME' "$ROOT/rendered.txt" || fail "man -l $f rendered no NAME section"
done
echo "ok: ${#MANS[@]} pages lint-clean and rendered"

echo "--- systemd unit"
# verify checks that ExecStart exists and is executable, and that the
# Documentation= man page can be found: point both at the staged files. It
# exits 0 on unknown or malformed keys, so any message at all is a failure.
mkdir -p "$ROOT/unit" "$ROOT/unit-broken"
sed "s|^ExecStart=/usr/sbin/|ExecStart=$STAGE/usr/sbin/|" "$STAGE/$UNIT" >"$ROOT/unit/cell_poller.service"
verify() { MANPATH=$STAGE/usr/share/man systemd-analyze verify "$1" 2>&1; }
out=$(verify "$ROOT/unit/cell_poller.service") || fail "systemd-analyze verify:"$'\n'"$out"
[[ -z $out ]] || fail "systemd-analyze verify:"$'\n'"$out"
# The same check must notice a mistyped key, or it proves nothing.
sed 's/^Restart=/Restat=/' "$ROOT/unit/cell_poller.service" >"$ROOT/unit-broken/cell_poller.service"
out=$(verify "$ROOT/unit-broken/cell_poller.service") || true
[[ $out == *"Unknown key 'Restat'"* ]] || fail "systemd-analyze verify missed a mistyped key: $out"
# Exposure score (shown 0.0 best to 10.0 worst; the threshold counts tenths):
# keeps the sandboxing from eroding.
systemd-analyze security --offline=yes --threshold=20 "$ROOT/unit/cell_poller.service" >"$ROOT/security.txt" 2>&1 ||
    { cat "$ROOT/security.txt"; fail "systemd-analyze security: exposure above 2.0"; }
echo "ok: verified; $(grep -o 'Overall exposure level.*' "$ROOT/security.txt")"

echo "--- procd init script"
sh -n "$STAGE/$INIT" || fail "$INIT: syntax"
head -n1 "$STAGE/$INIT" | grep -qx '#!/bin/sh /etc/rc.common' || fail "$INIT: not an rc.common script"
# rc.common sources the script and calls start_service; stand-ins for
# procd's helpers record what it asks for.
calls=$(sh -c '
    procd_open_instance() { echo "open $*"; }
    procd_set_param() { echo "set $*"; }
    procd_close_instance() { echo "close $*"; }
    . "$1"
    echo "USE_PROCD=$USE_PROCD START=$START"
    start_service' sh "$STAGE/$INIT")
want='open 
set command /usr/sbin/cell_poller
set respawn 3600 5 0
close 
USE_PROCD=1 START=95'
[[ $(sort <<<"$calls") == $(sort <<<"$want") ]] ||
    fail "$INIT: start_service asked procd for:"$'\n'"$calls"
echo "ok: one instance of /usr/sbin/cell_poller, respawned for ever"

# The SysV init script (Buildroot, Yocto) is the ctest test sysv_init_script,
# run above with the packaging build's tests.

echo "--- hardening of the installed daemon"
# Debian 12's C library start files carry no CET marks, so no executable
# linked against them (Debian's own included) passes the control-flow check:
# --nocfprotection skips that one (its short form is not the -b its manual
# says).
hardening-check --nocfprotection "$STAGE/usr/sbin/cell_poller" || fail "hardening-check"
# Unused code dropped: some function of the daemon's modules that the daemon
# never calls must be missing from it. Without --gc-sections every function
# of a linked object file stays.
functions() { nm --defined-only -C "$@" 2>/dev/null | awk '$2 ~ /^[Tt]$/ { $1 = $2 = ""; print substr($0, 3) }' | sort -u; }
dropped=$(comm -23 <(functions "$BUILD/src/libcell_poller_core.a") <(functions "$BUILD/src/cell_poller"))
[[ -n $dropped ]] || fail "no unused function dropped from cell_poller: --gc-sections not in effect"
echo "ok: unused code dropped, e.g. $(head -n1 <<<"$dropped")"
program_headers=$(readelf -W -l "$STAGE/usr/sbin/cell_poller")
grep -q 'GNU_STACK.*RWE' <<<"$program_headers" && fail "executable stack"

echo "--- Debian package"
# The deb preset, as a package is built: the packaging build without the
# procd script and the tests, with the metrics where Debian's
# prometheus-node-exporter reads them. A setting the build does not know
# would be dropped with a warning: none may be.
cmake --preset deb -B "$ROOT/deb" >"$ROOT/deb-configure.log" 2>&1 ||
    { cat "$ROOT/deb-configure.log"; fail "configure of the deb preset"; }
if grep -A3 'Manually-specified variables were not used' "$ROOT/deb-configure.log"; then
    fail "the deb preset sets a variable the build does not use"
fi
cmake --build "$ROOT/deb" -j"$JOBS" >/dev/null
(cd "$ROOT/deb" && cpack -G DEB >/dev/null)
deb=$(ls "$ROOT"/deb/cell-poller_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$ROOT/deb-contents.txt"
doc=./usr/share/doc/cell-poller
for f in ./usr/sbin/cell_poller ./usr/bin/cell_decode ./usr/bin/modem_sim "./$UNIT" \
    ./usr/share/man/man8/cell_poller.8.gz $doc/report-format.md $doc/copyright \
    $doc/changelog.Debian.gz; do
    grep -qx "$f" "$ROOT/deb-contents.txt" || fail "$deb lacks $f"
done
grep -q '^\./etc/init.d' "$ROOT/deb-contents.txt" && fail "$deb carries the procd script"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "$deb: Depends '$depends' lacks libc6"
# The version a device shows: in the stripped daemon of the package.
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
# Read whole before grep looks: grep -q leaving early would fail the pipe (pipefail).
daemon_strings=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/sbin/cell_poller | strings)
grep -qx "cell_poller $version" <<<"$daemon_strings" ||
    fail "$deb: the daemon lacks \"cell_poller $version\""
# Errors and warnings fail, but initial-upload-closes-no-bugs, which every
# package made outside Debian's archive gets (docs/installing.md); the
# pedantic and informational tags are shown.
lint_ok() {
    lint=$(lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs --pedantic \
        "$1" 2>&1) || { echo "$lint"; fail "lintian reports errors or warnings on $1"; }
    grep -v 'running with root privileges' <<<"$lint" || true
}
lint_ok "$deb"
# The settings its maintainer scripts and the lifecycle check below use.
setting() { sed -n "s|^$1:[A-Z]*=||p" "$ROOT/deb/CMakeCache.txt"; }
REPORT=$(setting CELL_POLLER_REPORT_PATH) LOCK=$(setting CELL_POLLER_LOCK_PATH)
METRICS=$(setting CELL_POLLER_METRICS_PATH)
[[ $METRICS == /var/lib/prometheus/node-exporter/cell_poller.prom ]] ||
    fail "deb preset: metrics at '$METRICS'"
DEBS=$PWD/$ROOT/debs
mkdir -p "$DEBS"
cp "$deb" "$DEBS/cpack-1.deb"
echo "ok: $(basename "$deb"), Depends: $depends, lintian without errors or warnings"

echo "--- Debian package with debhelper"
# As a distribution builds it: dh --buildsystem=cmake with the debian/rules
# of docs/installing.md, in a copy of the tracked files. Debian 12's
# dh_installsystemd (13.11) enables only a unit in /lib/systemd/system.
DH=$PWD/$ROOT/dh
src=$DH/cell-poller-$version
mkdir -p "$src/debian/source"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$src"
cp "$ROOT/deb/deb-files/changelog.Debian" "$src/debian/changelog"
cp "$ROOT/deb/deb-files/copyright" "$src/debian/copyright"
echo '3.0 (quilt)' >"$src/debian/source/format"
cat >"$src/debian/control" <<'CONTROL'
Source: cell-poller
Section: net
Priority: optional
Maintainer: cell_poller maintainers <maintainers@cell-poller.invalid>
Build-Depends: debhelper-compat (= 13), cmake (>= 3.25)
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: cell-poller
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Suggests: prometheus-node-exporter
Description: LTE modem cell information poller
 Polls the modem's AT command channel every cycle and publishes the cell's
 registration, frequency and signal values as a small XML report.
CONTROL
# The lines docs/installing.md shows.
cat >"$src/debian/rules" <<'RULES'
#!/usr/bin/make -f
export DEB_BUILD_MAINT_OPTIONS = hardening=+all
include /usr/share/dpkg/architecture.mk
%:
	dh $@ --buildsystem=cmake

override_dh_auto_configure:
	dh_auto_configure -- -DCELL_POLLER_SYSTEMD_UNIT_DIR=/lib/systemd/system \
	    -DCELL_POLLER_METRICS_PATH=/var/lib/prometheus/node-exporter/cell_poller.prom

# The purge of what the daemon made, configured with the build's paths.
execute_before_dh_installdeb:
	cp obj-$(DEB_HOST_GNU_TYPE)/deb-files/debhelper/postrm debian/cell-poller.postrm
RULES
echo debian/cell-poller.postrm >"$src/debian/clean"
chmod +x "$src/debian/rules"
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$JOBS") >"$DH/build.log" 2>&1 || { tail -n 40 "$DH/build.log"; fail "dpkg-buildpackage"; }
# dh_auto_configure always passes two settings of CMake's own that this
# project has no use for; none of ours may be unused.
if sed -n '/Manually-specified variables were not used/,/^$/p' "$DH/build.log" | grep CELL_POLLER_; then
    fail "debian/rules sets a variable the build does not use"
fi
dhdeb=$(ls "$DH"/cell-poller_"$version"-1_*.deb)
dpkg-deb -c "$dhdeb" | awk '{print $6}' >"$DH/contents.txt"
grep -qx ./lib/systemd/system/cell_poller.service "$DH/contents.txt" ||
    fail "$dhdeb: the unit is not in /lib/systemd/system"
lint_ok "$dhdeb"
cp "$dhdeb" "$DEBS/dh-1.deb"
# CPack's maintainer scripts do what debhelper's do: the same commands, the
# comments aside.
dpkg-deb -e "$DEBS/cpack-1.deb" "$DH/cpack-control"
dpkg-deb -e "$dhdeb" "$DH/dh-control"
for script in postinst prerm postrm; do
    diff <(sed -E '/^[[:space:]]*(#|$)/d' "$DH/cpack-control/$script") \
        <(sed -E '/^[[:space:]]*(#|$)/d' "$DH/dh-control/$script") ||
        fail "$script: CPack's differs from debhelper's"
done
# The upgrade: the next Debian revision, built again from the same tree.
maintainer=$(dpkg-deb -f "$dhdeb" Maintainer)
{
    printf 'cell-poller (%s-2) unstable; urgency=medium\n\n  * Rebuilt.\n\n -- %s  %s\n\n' \
        "$version" "$maintainer" "$(date -R)"
    cat "$ROOT/deb/deb-files/changelog.Debian"
} >"$src/debian/changelog"
rm -f "$src"/debian/*.debhelper.log "$src/debian/debhelper-build-stamp"
(cd "$src" && dpkg-buildpackage -us -uc -b -nc -j"$JOBS") >"$DH/build-2.log" 2>&1 ||
    { tail -n 40 "$DH/build-2.log"; fail "dpkg-buildpackage of the upgrade"; }
cp "$DH"/cell-poller_"$version"-2_*.deb "$DEBS/dh-2.deb"
# The CPack package's upgrade: the same package rebuilt later, at the next
# Debian revision (after the debhelper package took the changelog of this one).
touch "$ROOT/deb/installed-files/daemon/cell_poller.service"
cmake "$ROOT/deb" -DCELL_POLLER_DEB_RELEASE=2 >/dev/null
(cd "$ROOT/deb" && cpack -G DEB >/dev/null)
cp "$ROOT/deb/cell-poller_$version-2_"*.deb "$DEBS/cpack-2.deb"
echo "ok: $(basename "$dhdeb"): unit in /lib/systemd/system, maintainer scripts as CPack's, lintian without errors or warnings"

echo "--- the unit and the packages under systemd"
# Boots a minimal Debian 12 in systemd-nspawn with the staged files and checks
# that the sandboxed service really works: the report is written with the
# owner and mode it had, a modem that appears after the start is used, and a
# crash is followed by a restart. verify alone only reads the unit. Then, in
# the same boot, each package's life under dpkg (scripts/ci/nspawn/deb_lifecycle.sh):
# install, upgrade to the next revision, remove, purge.
ROOTFS=build/packaging-rootfs   # kept between runs: debootstrap takes a while
if [[ ! -x $ROOTFS/lib/systemd/systemd ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        debootstrap systemd-container >/dev/null
    rm -rf "$ROOTFS"
    debootstrap --variant=minbase --include=systemd,systemd-sysv bookworm "$ROOTFS" \
        >"$ROOT/debootstrap.log" 2>&1 ||
        { tail "$ROOT/debootstrap.log"; fail "debootstrap"; }
fi
# debootstrap may leave the new system's /proc mounted; copying it would never end.
if mountpoint -q "$ROOTFS/proc"; then umount -l "$ROOTFS/proc"; fi
MACHINE=$ROOT/machine
rm -rf "$MACHINE"
cp -a "$ROOTFS" "$MACHINE"
cp -a "$STAGE/usr/." "$MACHINE/usr/"
# /lib may be a link to usr/lib in the new system: place the unit by name.
install -D -m 0644 "$STAGE/$UNIT" "$MACHINE/usr/lib/systemd/system/cell_poller.service"
# The scenario takes its replies from the fixture beside it: keep their layout.
mkdir -p "$MACHINE/usr/share/probe"
cp --parents tools/modem_sim/scenarios/normal.scn tests/golden/worked_*.txt "$MACHINE/usr/share/probe/"
cat >"$MACHINE/etc/systemd/system/modem-sim.service" <<'UNIT'
[Service]
ExecStart=/usr/bin/modem_sim --log /run/modem_sim.log /dev/appvcom1 /usr/share/probe/tools/modem_sim/scenarios/normal.scn
UNIT
cat >"$MACHINE/etc/systemd/system/probe.service" <<'UNIT'
[Unit]
After=cell_poller.service
[Service]
Type=oneshot
ExecStart=/bin/sh -c '/probe.sh >/result.txt 2>&1; /packages.sh >>/result.txt 2>&1; systemctl poweroff'
[Install]
WantedBy=multi-user.target
UNIT
cat >"$MACHINE/probe.sh" <<'PROBE'
#!/bin/sh
r=/var/add_param.xml
check() { if eval "$2"; then echo "PASS $1"; else echo "FAIL $1"; fi; }
wait_for() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -lt 100 ] || return 1; sleep 0.2; done; }
# A report that an integrator gave to another user, before the first write.
install -o 1000 -g 1000 -m 0644 /dev/null $r
check "report written without a modem" "wait_for 'grep -q \"<lac></lac>\" $r'"
check "owner and mode kept" "[ \"\$(stat -c '%u:%g %a' $r)\" = '1000:1000 644' ]"
systemctl start modem-sim
check "modem appearing after the start is used" "wait_for 'grep -q \"<lac>1A2B</lac>\" $r'"
pid=$(systemctl show -p MainPID --value cell_poller)
check "lock held, a second instance waits" "[ \"\$(timeout 2 /usr/sbin/cell_poller -d)\" = 'waiting for /var/run/cell_poller.lock, held by process $pid' ]"
kill -SEGV "$pid"
check "restarted after a crash" "wait_for '[ \"\$(systemctl show -p NRestarts --value cell_poller)\" = 1 ] && systemctl -q is-active cell_poller'"
check "polling again after the restart" "wait_for 'grep -q \"<cnt>1</cnt>\" $r'"
journalctl --no-pager -u cell_poller | grep -v loopback | tail -n 8
echo DONE
PROBE
chmod +x "$MACHINE/probe.sh"
# The packages' turn, once the staged files are gone.
{ (cd "$STAGE" && find usr -type f -o -type l) | sed 's|^|/|'; echo "/usr/lib/systemd/system/cell_poller.service"; } \
    >"$MACHINE/staged.txt"
cp -r "$DEBS" "$MACHINE/debs"
install -m 0755 scripts/ci/nspawn/deb_lifecycle.sh "$MACHINE/deb_lifecycle.sh"
cat >"$MACHINE/packages.sh" <<PACKAGES
#!/bin/sh
/deb_lifecycle.sh --forget /staged.txt
for build in cpack dh; do
    /deb_lifecycle.sh "\$build" "/debs/\$build-1.deb" "/debs/\$build-2.deb" '$REPORT' '$LOCK' '$METRICS'
done
echo PACKAGES DONE
PACKAGES
chmod +x "$MACHINE/packages.sh"
wants=$MACHINE/etc/systemd/system/multi-user.target.wants
mkdir -p "$wants"
ln -sf /usr/lib/systemd/system/cell_poller.service "$wants/cell_poller.service"
ln -sf /etc/systemd/system/probe.service "$wants/probe.service"
timeout 240 systemd-nspawn -q -D "$MACHINE" -b --register=no --keep-unit >"$ROOT/nspawn.log" 2>&1 ||
    { tail -n 20 "$ROOT/nspawn.log"; fail "systemd-nspawn"; }
result=$(cat "$MACHINE/result.txt" 2>/dev/null || true)
if ! grep -q '^DONE' <<<"$result" || ! grep -q '^PACKAGES DONE' <<<"$result" ||
    grep -q '^FAIL' <<<"$result"; then
    echo "$result"; fail "the service or a package misbehaved under systemd"
fi
grep '^PASS' <<<"$result"
rm -rf "$MACHINE"

echo "packaging checks passed"
