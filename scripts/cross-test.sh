#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Cross-builds cell_poller, its tools and its tests for each target and runs
# the tests there under qemu-user (see docs/cross-building.md).
#
#   scripts/cross-test.sh [ARCH...]     ARCH: armhf aarch64 mipsel mips riscv64 powerpc
#                                       (default: all six)
#
# Each target is built in build/cross/<ARCH>, all at once, and then tested,
# one target after the other; its log is build/cross/<ARCH>.log. Run as root
# on Debian 12 it installs the missing cross compilers, qemu-user and
# GoogleTest's sources first; otherwise it names them. Environment: BUILD_ROOT (default build/cross),
# BUILD_TYPE (default RelWithDebInfo), JOBS (build jobs per target and tests
# at once, default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A TRIPLET=([armhf]=arm-linux-gnueabihf [aarch64]=aarch64-linux-gnu
                    [mipsel]=mipsel-linux-gnu [mips]=mips-linux-gnu
                    [riscv64]=riscv64-linux-gnu [powerpc]=powerpc-linux-gnu)
ALL=(armhf aarch64 mipsel mips riscv64 powerpc)

archs=("$@")
((${#archs[@]})) || archs=("${ALL[@]}")
for arch in "${archs[@]}"; do
    [[ -n ${TRIPLET[$arch]:-} ]] || { echo "unknown ARCH '$arch' (one of: ${ALL[*]})" >&2; exit 2; }
done

# Host tools of the build and the tests, then one compiler per target.
packages=(cmake make pkg-config python3 googletest qemu-user)
for arch in "${archs[@]}"; do
    packages+=("g++-${TRIPLET[$arch]}")
done
source scripts/lib/packages.sh
ensure_packages --no-install-recommends "${packages[@]}"

BUILD_ROOT=${BUILD_ROOT:-build/cross}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$BUILD_ROOT"

# The targets are built side by side, then tested one after the other: several
# tests time a poll against the modem simulator, both emulated, and four
# targets' tests at once would starve them of CPU.
build_arch() {
    local arch=$1 dir=$BUILD_ROOT/$1
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$arch.cmake" \
        -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCELL_POLLER_BUILD_TESTS=ON \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON && cmake --build "$dir" -j"$JOBS"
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

# Emulated, the daemon and modem_sim are slower by different amounts, and a
# test that times one against the other can lose a race it wins natively. A
# failed test runs up to twice more; a fault of the target's build fails every
# time. Tests that needed another run are named, so flakiness stays visible.
for arch in "${archs[@]}"; do
    [[ " ${failed[*]} " != *" $arch "* ]] || continue
    if ctest --test-dir "$BUILD_ROOT/$arch" --output-on-failure -j"$JOBS" \
        --repeat until-pass:3 >>"$BUILD_ROOT/$arch.log" 2>&1; then
        retried=$(grep -oE 'Test +#[0-9]+: [^ ]+ \.+\*\*\*[A-Za-z]+' "$BUILD_ROOT/$arch.log" |
            sed -E 's/Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u | tr '\n' ' ' || true)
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
