#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: cell_poller configured, built and staged with the stock CMake
# invocation of OpenWrt, Buildroot, Yocto and debhelper, on a build host that
# has only compilers: a private mount namespace hides GoogleTest, libxml2 and
# pkg-config. The rows take the package's options from the shipped recipes
# (evaluated by make, or by a stand-in for BitBake's parser) and the files
# they must stage from cmake/installed_files.txt; the rows and their judging
# are in scripts/ci/ecosystems.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_group build ecosystems

start=$SECONDS
unshare --mount --propagation private -- bash -c '
    set -e
    empty=$(mktemp -d) blank=$(mktemp)
    for dir in /usr/include/gtest /usr/include/gmock /usr/src/googletest /usr/include/libxml2 \
               /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/x86_64-linux-gnu/cmake/libxml2 \
               /usr/lib/x86_64-linux-gnu/pkgconfig /usr/share/pkgconfig; do
        [[ ! -d $dir ]] || mount --bind "$empty" "$dir"
    done
    # A file that is not executable where each pkg-config binary was.
    for tool in /usr/bin/pkgconf /usr/bin/*-pkg-config; do
        [[ ! -f $tool ]] || mount --bind "$blank" "$(readlink -f "$tool")"
    done
    exec python3 scripts/ci/ecosystems.py "$@"' ecosystems "$@"
echo "25-ecosystems: done in $((SECONDS - start)) s"
