# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Sourced by the scripts, from the top of the source tree: the Debian
# packages they need, from the one list, scripts/lib/packages.txt.
#
#   packages_of GROUP...       the packages of the groups, one a line, each once;
#                              cross and musl: every target's compiler and what
#                              runs its tests (cmake/toolchains/)
#   ensure_group GROUP...      ensure_packages for those
#   ensure_packages PKG...     installs the missing ones (PKG:ARCH adds the
#                              Debian architecture ARCH) when run as root, and
#                              otherwise names them and fails
# Recommended packages are never installed: the list names all that is needed.
source scripts/lib/targets.sh

packages_of() {
    local group arch deb host
    host=$(dpkg --print-architecture)
    for group in "$@"; do
        case $group in
        cross)
            echo qemu-user
            echo googletest
            for arch in $(cross_archs); do
                echo "g++-$(toolchain_var "$arch" CELL_POLLER_TRIPLET)"
            done
            ;;
        musl)
            for arch in $(musl_archs); do
                deb=$(toolchain_var "musl-$arch" CELL_POLLER_DEB_ARCH)
                if [[ $deb == "$host" ]]; then
                    printf '%s\n' g++ musl-dev
                else
                    printf '%s\n' "g++-$(toolchain_var "musl-$arch" CELL_POLLER_TRIPLET)" \
                        "musl-dev:$deb" googletest qemu-user
                fi
            done
            ;;
        *)
            grep -q "^$group:" scripts/lib/packages.txt ||
                { echo "scripts/lib/packages.txt: no group '$group'" >&2; return 1; }
            sed -n "s/^$group: *//p" scripts/lib/packages.txt | tr ' ' '\n'
            ;;
        esac
    done | awk 'NF && !seen[$0]++'
}

ensure_group() {
    local list
    list=$(packages_of "$@") || return 1
    # shellcheck disable=SC2086 # one package a word
    ensure_packages $list
}

ensure_packages() {
    local missing=() p arch
    # Kept for old callers: recommended packages are never installed.
    [[ ${1:-} != --no-install-recommends ]] || shift
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing Debian packages: ${missing[*]}" >&2
        for p in "${missing[@]}"; do
            [[ $p != *:* ]] || dpkg --print-foreign-architectures | grep -qx "${p#*:}" ||
                echo "add the Debian architecture first: sudo dpkg --add-architecture ${p#*:}" >&2
        done
        echo "install them with: sudo apt-get install --no-install-recommends ${missing[*]}" >&2
        return 1
    fi
    for p in "${missing[@]}"; do
        [[ $p != *:* ]] && continue
        arch=${p#*:}
        dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
    done
    echo "installing: ${missing[*]}" >&2
    # Another install on the machine holds dpkg's lock for a while: wait for it.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
}

# The programs the tests run beyond Debian's essential packages (soak/ and
# older callers read this name).
mapfile -t TEST_TOOL_PACKAGES < <(packages_of test | grep -vE '^(pkg-config|lib)')
