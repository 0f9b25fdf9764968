#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# CI: cell_poller configured, built and staged with the stock CMake
# invocation of OpenWrt, Buildroot, Yocto and debhelper, on a build host that
# has only compilers. The check is the CTest test `ecosystems`
# (tests/release/ecosystems_test.py, its rows in tests/release/ecosystems/);
# this installs what it runs and keeps its logs in build/ecosystems.
#   scripts/ci/25-ecosystems.sh [ROW...]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
ensure_group build ecosystems

start=$SECONDS
python3 tests/release/ecosystems_test.py --work build/ecosystems "$@"
echo "25-ecosystems: done in $((SECONDS - start)) s"
