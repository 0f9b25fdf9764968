# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Sourced by the scripts: ensure_packages [--no-install-recommends] PKG...
# installs the Debian packages that are missing when run as root, and
# otherwise names them and fails.

# The programs the tests run beyond Debian's essential packages, for every
# script that builds them: tests/CMakeLists.txt stops the configure without
# one (docs/installing.md).
TEST_TOOL_PACKAGES=(busybox lua5.1 lua-filesystem python3 strace)

# What the ecosystems check (tests/release/ecosystems_test.py) runs: each
# build system's generator and compilers, the cross compilers of its
# firmware rows, readelf and dpkg-buildflags.
ECOSYSTEMS_PACKAGES=(cmake make ninja-build g++ clang python3 binutils dpkg-dev
    g++-mipsel-linux-gnu g++-powerpc-linux-gnu g++-riscv64-linux-gnu)

ensure_packages() {
    local missing=() p apt_opts=()
    if [[ ${1:-} == --no-install-recommends ]]; then
        apt_opts=(--no-install-recommends)
        shift
    fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -eq 0 ]]; then
        echo "installing: ${missing[*]}" >&2
        # Another install on the machine holds dpkg's lock for a while: wait for it.
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            "${apt_opts[@]}" "${missing[@]}" >/dev/null
    else
        echo "missing Debian packages: ${missing[*]}" >&2
        echo "install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
}
