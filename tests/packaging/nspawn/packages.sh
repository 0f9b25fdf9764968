#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# After probe.sh, in the same boot: the staged files gone, each package
# (CPack's, debhelper's) through its life under dpkg (deb_lifecycle.sh), with
# the package's report, lock and metrics paths from /settings (one a line).
# Ends with PACKAGES DONE.
/deb_lifecycle.sh --forget /staged.txt
{ read -r report; read -r lock; read -r metrics; } </settings
for build in cpack dh; do
    /deb_lifecycle.sh "$build" "/debs/$build-1.deb" "/debs/$build-2.deb" "$report" "$lock" "$metrics"
done
echo PACKAGES DONE
