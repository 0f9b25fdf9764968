#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The Debian package's postrm on purge, over a table of what may be at the
# daemon's names: what the daemon made goes, links without their targets,
# anything else stays; removal without purge keeps everything.
#   deb_purge_test.sh POSTRM ROOT
# POSTRM is configured by tests/packaging/properties.cmake with paths under ROOT (a
# placeholder): a report whose name holds a quote and a blank, metrics, a
# lock. Run under dash, Debian's /bin/sh.
set -uo pipefail
postrm=$1 placeholder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/var" "$work/run" "$work/elsewhere"
sed "s|$placeholder|$work|g" "$postrm" >"$work/postrm"
report="$work/var/it's add_param.xml" metrics=$work/var/cell_poller.prom lock=$work/run/cell_poller.lock
target=$work/elsewhere/theirs

# NAME | how it is made | kept after the purge (yes/no)
cases=(
    "$report|file|no"
    "$report.tmp|file|no"
    "$report.tmp.a1B2c3|file|no"
    "$report.tmp.a1-2c3|file|yes"
    "$report.tmp.a1B2c3d|file|yes"
    "$report.tmp.d1R2c3|directory|yes"
    "$metrics|link|no"
    "$metrics.tmp|file|no"
    "$metrics.tmp.Zz9Yy8|link|no"
    "$lock|file|no"
    "$lock.tmp|file|yes"
)
plant() {
    echo theirs >"$target"
    local c name how
    for c in "${cases[@]}"; do
        IFS='|' read -r name how _ <<<"$c"
        case $how in
            file) echo made >"$name" ;;
            link) ln -s "$target" "$name" ;;
            directory) mkdir "$name" && echo theirs >"$name/inside" ;;
        esac
    done
}
there() { [[ -e $1 || -L $1 ]]; }

failures=0
plant
dash "$work/postrm" remove || { echo "FAIL: postrm remove exited $?"; failures=$((failures + 1)); }
for c in "${cases[@]}"; do
    IFS='|' read -r name _ _ <<<"$c"
    there "$name" || { echo "FAIL remove: ${name#"$work"/} removed"; failures=$((failures + 1)); }
done
dash "$work/postrm" purge || { echo "FAIL: postrm purge exited $?"; failures=$((failures + 1)); }
for c in "${cases[@]}"; do
    IFS='|' read -r name how kept <<<"$c"
    if [[ $kept == yes ]] && ! there "$name"; then
        echo "FAIL purge: ${name#"$work"/} ($how) removed"
        failures=$((failures + 1))
    elif [[ $kept == no ]] && there "$name"; then
        echo "FAIL purge: ${name#"$work"/} ($how) left"
        failures=$((failures + 1))
    fi
done
[[ -f $report.tmp.d1R2c3/inside && $(cat "$target") == theirs ]] ||
    { echo "FAIL purge: a directory's content or a link's target changed"; failures=$((failures + 1)); }
((failures == 0)) && echo "purge: ${#cases[@]} names as expected"
exit $((failures > 0))
