#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Prints the stripped size of the Release cell_poller, dynamically linked and
# fully static (CELL_POLLER_STATIC), for the host and each cross target.
#
#   scripts/sizes.sh [TARGET...]     TARGET: host or a cross target of
#                                    cmake/toolchains (default: all)
#
# Builds only the daemon, in build/sizes/<TARGET>-<link>, from the preset of
# the target (default for the host, cross-<TARGET>) at CMake's Release,
# hardened as the packaging preset builds it (CELL_POLLER_HARDEN). Run as root on
# Debian 12 it installs the missing cross compilers; otherwise it names them.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/packages.sh
source scripts/lib/targets.sh

declare -A TRIPLET=([host]="")
for t in $(cross_archs); do
    TRIPLET[$t]=$(toolchain_var "$t" CELL_POLLER_TRIPLET)
done
ALL=(host $(cross_archs))

targets=("$@")
((${#targets[@]})) || targets=("${ALL[@]}")
mapfile -t packages < <(packages_of build sizes)
for t in "${targets[@]}"; do
    [[ -v TRIPLET[$t] ]] || { echo "unknown TARGET '$t' (one of: ${ALL[*]})" >&2; exit 2; }
    [[ -z ${TRIPLET[$t]} ]] || packages+=("g++-${TRIPLET[$t]}")
done
ensure_packages "${packages[@]}"

ROOT=build/sizes
mkdir -p "$ROOT"

# build TARGET LINK: configures and builds one daemon and strips a copy of it.
build() {
    local t=$1 link=$2 dir=$ROOT/$1-$2 args=() strip=strip preset=default
    if [[ -n ${TRIPLET[$t]} ]]; then
        preset=cross-$t
        strip=${TRIPLET[$t]}-strip
    fi
    [[ $link == static ]] && args+=(-DCELL_POLLER_STATIC=ON)
    cmake --preset "$preset" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCELL_POLLER_HARDEN=ON -DCELL_POLLER_BUILD_TOOLS=OFF "${args[@]}" >"$dir.log" 2>&1 &&
        cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target cell_poller >>"$dir.log" 2>&1 &&
        "$strip" -o "$dir/cell_poller.stripped" "$dir/src/cell_poller" ||
        { echo "$t $link: build failed, see $dir.log" >&2; return 1; }
}

pids=()
for t in "${targets[@]}"; do
    for link in dynamic static; do
        mkdir -p "$ROOT/$t-$link"
        build "$t" "$link" &
        pids+=($!)
    done
done
status=0
for p in "${pids[@]}"; do
    wait "$p" || status=1
done
((status == 0)) || exit 1

# File sizes, and the code and initialised data in the dynamic build: on
# aarch64 and MIPS the linker aligns segments to 64 KiB, which pads the file.
printf '%-8s %14s %14s %16s   %s\n' target dynamic static "text+data(dyn)" "static link"
for t in "${targets[@]}"; do
    d=$ROOT/$t-dynamic/cell_poller.stripped s=$ROOT/$t-static/cell_poller.stripped
    size=size
    [[ -z ${TRIPLET[$t]} ]] || size=${TRIPLET[$t]}-size
    loaded=$("$size" "$d" | awk 'NR == 2 { print $1 + $2 }')
    kind=$(file -b "$s" | grep -o 'static-pie\|statically linked' || echo "?")
    printf '%-8s %12s B %12s B %14s B   %s\n' "$t" "$(stat -c %s "$d")" "$(stat -c %s "$s")" \
        "$loaded" "$kind"
done
