#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Cross-builds cell_poller, its tools and its tests for each target with its
# preset cross-<ARCH> and runs the tests there under qemu-user (see
# docs/cross-building.md).
#
#   scripts/cross-test.sh [ARCH...]     ARCH: a toolchain of cmake/toolchains
#                                       (default: every glibc one)
#
# Each target is built in build/cross/<ARCH> (the preset's), all at once, and
# then tested, one target after the other; its log is build/cross/<ARCH>.log.
# Run as root on Debian 12 it installs the missing cross compilers, qemu-user
# and GoogleTest's sources first; otherwise it names them. Environment: JOBS
# (build jobs per target and tests at once, default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/targets.sh
source scripts/lib/side_by_side.sh

mapfile -t ALL < <(cross_archs)
archs=("$@")
((${#archs[@]})) || archs=("${ALL[@]}")
for arch in "${archs[@]}"; do
    [[ " ${ALL[*]} " == *" $arch "* ]] || { echo "unknown ARCH '$arch' (one of: ${ALL[*]})" >&2; exit 2; }
done

# Host tools of the build and the tests, then one compiler per target.
mapfile -t packages < <(packages_of build test)
packages+=(googletest qemu-user)
for arch in "${archs[@]}"; do
    packages+=("g++-$(toolchain_var "$arch" CELL_POLLER_TRIPLET)")
done
ensure_packages "${packages[@]}"

BUILD_ROOT=build/cross
JOBS=${JOBS:-$(nproc)}
mkdir -p "$BUILD_ROOT"

# The targets are built side by side, then tested one after the other: several
# tests time a poll against the modem simulator, both emulated, and four
# targets' tests at once would starve them of CPU. The builds share JOBS: a
# test's compiler takes about 400 MiB, and six targets of JOBS jobs each would
# run the machine out of memory.
BUILD_JOBS=$(((JOBS + ${#archs[@]} - 1) / ${#archs[@]}))
build_arch() {
    cmake --preset "cross-$1" && cmake --build --preset "cross-$1" -j"$BUILD_JOBS"
}

for arch in "${archs[@]}"; do rm -f "$BUILD_ROOT/$arch.log"; done
side_by_side build "$BUILD_ROOT" build_arch "${archs[@]}" || true

# The test presets run a failed test up to twice more (emulated, a test that
# times the daemon against modem_sim can lose a race it wins natively); tests
# that needed another run are named, so flakiness stays visible.
test_arch() { ctest --preset "cross-$1" -j"$JOBS"; }
side_by_side --one-at-a-time tests "$BUILD_ROOT" test_arch "${archs[@]}" || true

if ((${#FAILED[@]})); then
    echo "cross tests failed on: ${FAILED[*]}" >&2
    exit 1
fi
echo "cross tests passed on: ${archs[*]}"
