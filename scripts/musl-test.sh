#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Builds the daemon against musl, fully static, for each target, runs the
# end-to-end tests against those binaries and prints their stripped sizes
# (see docs/cross-building.md, "musl").
#
#   scripts/musl-test.sh [ARCH...]     ARCH: a musl-ARCH toolchain of cmake/toolchains
#                                      (default: all)
#
# For each target, build/musl/<ARCH> holds the musl daemons (the production
# copy and the tests' copies) and build/musl/test-<ARCH> the tests, built as
# usual against glibc (natively, or cross with qemu-user) and told to drive
# the musl copies. Logs: build/musl/<ARCH>.log. Run as root on Debian 12 it
# adds the targets' Debian architectures and installs the missing packages
# first; otherwise it names them. Environment: JOBS (build jobs per target,
# default: the CPUs shared out among the targets). Configured without the
# presets, on purpose: like the ecosystems' rows, these builds show that a
# plain cmake invocation with a toolchain file is all the project needs.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/packages.sh
source scripts/lib/targets.sh
source scripts/lib/side_by_side.sh

# The compiler's triplet and the Debian architecture, from the toolchain files.
declare -A TRIPLET DEB_ARCH
mapfile -t ALL < <(musl_archs)
for arch in "${ALL[@]}"; do
    TRIPLET[$arch]=$(toolchain_var "musl-$arch" CELL_POLLER_TRIPLET)
    DEB_ARCH[$arch]=$(toolchain_var "musl-$arch" CELL_POLLER_DEB_ARCH)
done

archs=("$@")
((${#archs[@]})) || archs=("${ALL[@]}")
for arch in "${archs[@]}"; do
    [[ -n ${TRIPLET[$arch]:-} ]] || { echo "unknown ARCH '$arch' (one of: ${ALL[*]})" >&2; exit 2; }
done

# musl-dev for a foreign target is that architecture's package (multiarch).
host=$(dpkg --print-architecture)
mapfile -t packages < <(packages_of build test)
packages+=(file)
for arch in "${archs[@]}"; do
    deb=${DEB_ARCH[$arch]}
    if [[ $deb == "$host" ]]; then
        packages+=(g++ musl-dev)
        continue
    fi
    packages+=("g++-${TRIPLET[$arch]}" "musl-dev:$deb" googletest qemu-user)
done
ensure_packages $(printf '%s\n' "${packages[@]}" | sort -u)

ROOT=build/musl
JOBS=${JOBS:-$(($(nproc) / ${#archs[@]} > 1 ? $(nproc) / ${#archs[@]} : 1))}
mkdir -p "$ROOT"

# The musl daemons and the tests around them, side by side: the test build
# needs only their paths. The musl build is a handful of files: one job. The
# tests' copies come from the same file as the test build's own, so both have
# the same settings.
build_musl() {
    local musl=$ROOT/$1
    cmake -S . -B "$musl" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/musl-$1.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCELL_POLLER_BUILD_TOOLS=OFF \
        -DCELL_POLLER_BUILD_TEST_DAEMONS=ON && cmake --build "$musl" -j1
}
build_tests() {
    local musl=$ROOT/$1 test=$ROOT/test-$1 args=()
    [[ ${DEB_ARCH[$1]} == "$host" ]] || args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$1.cmake")
    cmake -S . -B "$test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCELL_POLLER_TEST_DAEMON_SHORT="$PWD/$musl/src/cell_poller_short" \
        -DCELL_POLLER_TEST_DAEMON_RAW="$PWD/$musl/src/cell_poller_raw" \
        -DCELL_POLLER_TEST_DAEMON_DEFAULT_DEVICE="$PWD/$musl/src/cell_poller_default_device" \
        -DCELL_POLLER_TEST_DAEMON_METRICS="$PWD/$musl/src/cell_poller_metrics" \
        -DCELL_POLLER_TEST_DAEMON_METRICS_ELSEWHERE="$PWD/$musl/src/cell_poller_metrics_elsewhere" \
        "${args[@]}" && cmake --build "$test" -j"$JOBS" --target daemon_tests metrics_daemon_tests \
        modem_sim
}
build_arch() {
    local musl_pid status=0
    build_musl "$1" >"$ROOT/$1.musl.log" 2>&1 &
    musl_pid=$!
    build_tests "$1" || status=1
    wait "$musl_pid" || status=1
    cat "$ROOT/$1.musl.log"
    return "$status"
}

# Only daemon_tests and metrics_daemon_tests are built: their tests are the
# ones whose names hold Daemon. Emulated,
# a test that times the daemon against modem_sim may lose a race it wins
# natively; as in scripts/cross-test.sh it runs up to twice more, and is named.
test_arch() {
    local arch=$1 repeat=()
    [[ ${DEB_ARCH[$arch]} == "$host" ]] || repeat=(--repeat until-pass:3)
    ctest --test-dir "$ROOT/test-$arch" -R 'Daemon' --no-tests=error --output-on-failure \
        -j"$JOBS" "${repeat[@]}"
}

# The binaries must be what the build promises: static, and runnable there.
check_arch() {
    local arch=$1 bin kind
    for bin in cell_poller cell_poller_short cell_poller_raw cell_poller_default_device; do
        kind=$(file -b "$ROOT/$arch/src/$bin")
        [[ $kind == *"statically linked"* ]] || { echo "$arch $bin: not static: $kind"; return 1; }
    done
    "${TRIPLET[$arch]}-strip" -o "$ROOT/$arch/cell_poller.stripped" "$ROOT/$arch/src/cell_poller"
}

for arch in "${archs[@]}"; do rm -f "$ROOT/$arch.log"; done
build_and_check() { build_arch "$1" && check_arch "$1"; }
side_by_side build "$ROOT" build_and_check "${archs[@]}" || true
# The targets' tests at once: they mostly wait on the daemon's pauses.
side_by_side "musl daemon" "$ROOT" test_arch "${archs[@]}" || true

# File size, and the code and initialised data: on aarch64 and MIPS the
# linker aligns segments to 64 KiB, which pads the file.
printf '%-8s %12s %12s   %s\n' target stripped text+data "static musl cell_poller (Release)"
for arch in "${archs[@]}"; do
    s=$ROOT/$arch/cell_poller.stripped
    [[ -e $s ]] || continue
    loaded=$("${TRIPLET[$arch]}-size" "$s" | awk 'NR == 2 { print $1 + $2 }')
    printf '%-8s %10s B %10s B   %s\n' "$arch" "$(stat -c %s "$s")" "$loaded" \
        "$(file -b "$s" | cut -d, -f1-2)"
done

if ((${#FAILED[@]})); then
    echo "musl tests failed on: ${FAILED[*]}" >&2
    exit 1
fi
echo "musl tests passed on: ${archs[*]}"
