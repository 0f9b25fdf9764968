#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The Debian package CPack makes, from the deb preset's build in OUT/deb (the
# packaging build without the procd script and the tests, with the metrics
# where Debian's prometheus-node-exporter reads them): no setting of the
# preset unused, the files a package must carry, no procd script, libc6 in
# Depends, the version in the stripped daemon, lintian without errors or
# warnings. Leaves for the checks after it (CTest fixture deb_cpack):
# OUT/debs/cpack-1.deb and cpack-2.deb (the same package rebuilt at the next
# Debian revision), OUT/deb-files-1/ (the copyright and changelog of
# revision 1) and OUT/settings (the package's report, lock and metrics paths).
#   deb_cpack_test.sh SOURCE_DIR OUT
set -uo pipefail
src=$1 out=$2
source "$(dirname "$0")/deb_lib.sh"
skip_without dpkg-deb dpkg-shlibdeps -- dpkg-dev
skip_without file -- file
skip_without lintian -- lintian
build=$out/deb
rm -rf "$out/debs" "$out/deb-files-1" "$out/settings"
mkdir -p "$out/debs"
# A setting the build does not know would be dropped with a warning: none may be.
(cd "$src" && cmake --preset deb -B "$build" -DCELL_POLLER_DEB_RELEASE=1) >"$out/deb-configure.log" 2>&1 ||
    { cat "$out/deb-configure.log"; fail "configure of the deb preset"; }
if grep -A3 'Manually-specified variables were not used' "$out/deb-configure.log"; then
    fail "the deb preset sets a variable the build does not use"
fi
cmake --build "$build" -j"$JOBS" >"$out/deb-build.log" 2>&1 || { tail -n 40 "$out/deb-build.log"; fail "build"; }
rm -f "$build"/cell-poller_*.deb
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB"
deb=$(ls "$build"/cell-poller_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$out/deb-contents.txt"
doc=./usr/share/doc/cell-poller
for f in ./usr/sbin/cell_poller ./usr/bin/cell_decode ./usr/bin/modem_sim ./lib/systemd/system/cell_poller.service \
    ./usr/share/man/man8/cell_poller.8.gz $doc/report-format.md $doc/copyright $doc/changelog.Debian.gz; do
    grep -qx "$f" "$out/deb-contents.txt" || fail "$deb lacks $f"
done
! grep -q '^\./etc/init.d' "$out/deb-contents.txt" || fail "$deb carries the procd script"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "$deb: Depends '$depends' lacks libc6"
# The version a device shows: in the stripped daemon of the package.
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/sbin/cell_poller | strings | grep -x "cell_poller $version" >/dev/null ||
    fail "$deb: the daemon lacks \"cell_poller $version\""
lint_ok "$deb"
# The settings its maintainer scripts and the lifecycle check use.
setting() { sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt"; }
metrics=$(setting CELL_POLLER_METRICS_PATH)
[[ $metrics == /var/lib/prometheus/node-exporter/cell_poller.prom ]] || fail "deb preset: metrics at '$metrics'"
printf '%s\n' "$(setting CELL_POLLER_REPORT_PATH)" "$(setting CELL_POLLER_LOCK_PATH)" "$metrics" >"$out/settings"
cp "$deb" "$out/debs/cpack-1.deb"
cp -r "$build/deb-files" "$out/deb-files-1"
# The upgrade: the same package rebuilt later, at the next Debian revision.
touch "$build/installed-files/daemon/cell_poller.service"
cmake "$build" -DCELL_POLLER_DEB_RELEASE=2 >/dev/null || fail "configure of revision 2"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB of revision 2"
cp "$build/cell-poller_$version-2_"*.deb "$out/debs/cpack-2.deb" || fail "no revision 2 package"
echo "ok: $(basename "$deb"), Depends: $depends, lintian without errors or warnings"
