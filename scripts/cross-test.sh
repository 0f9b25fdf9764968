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

declare -A pid
for arch in "${archs[@]}"; do
    build_arch "$arch" >"$BUILD_ROOT/$arch.log" 2>&1 &
    pid[$arch]=$!
done

failed=()
for arch in "${archs[@]}"; do
    if ! wait "${pid[$arch]}"; then
        failed+=("$arch")
        echo "=== $arch: build FAILED; last lines of $BUILD_ROOT/$arch.log:"
        tail -n 40 "$BUILD_ROOT/$arch.log"
    fi
done

# The test presets run a failed test up to twice more (emulated, a test that
# times the daemon against modem_sim can lose a race it wins natively); tests
# that needed another run are named, so flakiness stays visible.
for arch in "${archs[@]}"; do
    [[ " ${failed[*]} " != *" $arch "* ]] || continue
    if ctest --preset "cross-$arch" -j"$JOBS" >>"$BUILD_ROOT/$arch.log" 2>&1; then
        retried=$(retried_tests "$BUILD_ROOT/$arch.log")
        echo "$arch: $(grep -E '^[0-9]+% tests passed' "$BUILD_ROOT/$arch.log" | tail -1)" \
            "${retried:+(passed only on a later run: $retried)}"
    else
        failed+=("$arch")
        echo "=== $arch: tests FAILED; last lines of $BUILD_ROOT/$arch.log:"
        tail -n 60 "$BUILD_ROOT/$arch.log"
    fi
done

if ((${#failed[@]})); then
    echo "cross tests failed on: ${failed[*]}" >&2
    exit 1
fi
echo "cross tests passed on: ${archs[*]}"
