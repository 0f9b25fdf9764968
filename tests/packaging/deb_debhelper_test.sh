#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The Debian package as a distribution builds it: dh --buildsystem=cmake with
# the committed packaging/debian/{control,rules,clean,source/format}, in a
# copy of the tracked files, with the copyright and changelog the deb_cpack
# check left. No setting of debian/rules unused; the unit in
# /lib/systemd/system (Debian 12's dh_installsystemd enables only a unit
# there); lintian without errors or warnings; the maintainer scripts run the
# same commands as CPack's. Leaves OUT/debs/dh-1.deb and dh-2.deb (the next
# Debian revision, built again from the same tree) for the boot check.
#   deb_debhelper_test.sh SOURCE_DIR OUT
set -uo pipefail
src=$1 out=$2
source "$(dirname "$0")/deb_lib.sh"
skip_without dpkg-buildpackage -- dpkg-dev
skip_without dh -- debhelper
skip_without lintian -- lintian
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "SKIP: $src is not a git checkout: no list of tracked files"; exit "${CELL_POLLER_SKIP:-77}"; }
[[ -f $out/debs/cpack-1.deb ]] || fail "no $out/debs/cpack-1.deb: the check deb_cpack runs first"
version=$(dpkg-deb -f "$out/debs/cpack-1.deb" Version)
version=${version%-*}
dh=$out/dh
tree=$dh/cell-poller-$version
rm -rf "$dh"
mkdir -p "$tree"
git -C "$src" ls-files -z | (cd "$src" && tar --null -T - -cf -) | tar -xf - -C "$tree"
mkdir -p "$tree/debian/source"
for f in control rules clean source/format; do
    cp -p "$src/packaging/debian/$f" "$tree/debian/$f"
done
cp "$out/deb-files-1/changelog.Debian" "$tree/debian/changelog"
cp "$out/deb-files-1/copyright" "$tree/debian/copyright"
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$JOBS") >"$dh/build.log" 2>&1 ||
    { tail -n 40 "$dh/build.log"; fail "dpkg-buildpackage"; }
# dh_auto_configure always passes two settings of CMake's own that this
# project has no use for; none of ours may be unused.
if sed -n '/Manually-specified variables were not used/,/^$/p' "$dh/build.log" | grep CELL_POLLER_; then
    fail "debian/rules sets a variable the build does not use"
fi
deb=$(ls "$dh"/cell-poller_"$version"-1_*.deb) || fail "no package made"
dpkg-deb -c "$deb" | awk '{print $6}' >"$dh/contents.txt"
grep -qx ./lib/systemd/system/cell_poller.service "$dh/contents.txt" || fail "$deb: the unit is not in /lib/systemd/system"
lint_ok "$deb"
cp "$deb" "$out/debs/dh-1.deb"
# CPack's maintainer scripts do what debhelper's do: the same commands, the
# comments aside.
dpkg-deb -e "$out/debs/cpack-1.deb" "$dh/cpack-control"
dpkg-deb -e "$deb" "$dh/dh-control"
for script in postinst prerm postrm; do
    diff <(sed -E '/^[[:space:]]*(#|$)/d' "$dh/cpack-control/$script") \
        <(sed -E '/^[[:space:]]*(#|$)/d' "$dh/dh-control/$script") ||
        fail "$script: CPack's differs from debhelper's"
done
# The upgrade: the next Debian revision, built again from the same tree.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
{
    printf 'cell-poller (%s-2) unstable; urgency=medium\n\n  * Rebuilt.\n\n -- %s  %s\n\n' \
        "$version" "$maintainer" "$(date -R)"
    cat "$out/deb-files-1/changelog.Debian"
} >"$tree/debian/changelog"
rm -f "$tree"/debian/*.debhelper.log "$tree/debian/debhelper-build-stamp"
(cd "$tree" && dpkg-buildpackage -us -uc -b -nc -j"$JOBS") >"$dh/build-2.log" 2>&1 ||
    { tail -n 40 "$dh/build-2.log"; fail "dpkg-buildpackage of the upgrade"; }
cp "$dh"/cell-poller_"$version"-2_*.deb "$out/debs/dh-2.deb" || fail "no revision 2 package"
echo "ok: $(basename "$deb"): unit in /lib/systemd/system, maintainer scripts as CPack's, lintian without errors or warnings"
