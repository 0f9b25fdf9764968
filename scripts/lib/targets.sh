# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Sourced by the scripts, from the top of the source tree: the build targets
# as the toolchain files in cmake/toolchains/ describe them, which are the one
# table of architectures, triplets and Debian architectures.
#
#   cross_archs              the glibc cross targets (ARCH.cmake, preset cross-ARCH)
#   musl_archs               the musl targets (musl-ARCH.cmake)
#   toolchain_var FILE VAR   the value that cmake/toolchains/FILE.cmake sets VAR to
toolchain_var() {
    local value
    value=$(sed -nE "s/^set\($2 ([^ )]+)\)$/\1/p" "cmake/toolchains/$1.cmake" 2>/dev/null)
    [[ -n $value ]] || { echo "cmake/toolchains/$1.cmake sets no $2" >&2; return 1; }
    echo "$value"
}
cross_archs() {
    local f
    for f in cmake/toolchains/*.cmake; do
        grep -q 'include(.*/debian-cross.cmake)' "$f" && basename "$f" .cmake
    done
    return 0
}
musl_archs() {
    local f
    for f in cmake/toolchains/musl-*.cmake; do
        f=$(basename "$f" .cmake)
        echo "${f#musl-}"
    done
}
