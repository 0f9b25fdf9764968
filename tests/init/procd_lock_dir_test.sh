#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The procd init script's own directories (packaging/openwrt/cell_poller.init.in):
# the lock's (root, 0700) and the metrics file's (root, 0755), over a table of
# what a neighbour (nobody) or root left at their names in a world-writable,
# sticky directory like OpenWrt's /var (/tmp, 1777).
#   procd_lock_dir_test.sh INIT_IN
# The shipped file is configured as cmake/install.cmake does it (its @...@
# names replaced), with both directories in a temporary place, and sourced as
# rc.common sources it; start_service then runs with stand-ins for procd's
# helpers that record what it asks for. Once under the system sh with its
# tools, once under BusyBox's sh with BusyBox's rm, mkdir, mktemp, mv, ls and
# chmod, as on OpenWrt. In a PID namespace of its own; exit 77 (skipped) when
# not root.
set -uo pipefail
init_in=$1

if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lock directory test needs root (and the user nobody)"
    exit 77
fi
if [[ ${CELL_POLLER_PROCD_TEST_INSIDE:-} != 1 ]]; then
    if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
        echo "skipped: unshare --pid is not permitted here"
        exit 77
    fi
    CELL_POLLER_PROCD_TEST_INSIDE=1 exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi
command -v busybox >/dev/null || { echo "busybox not found: install the Debian package busybox"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
var=$work/var
mkdir -m 1777 "$var"
# What the links point at: none of it may change or appear.
outside=$work/outside
mkdir -m 0755 "$outside" "$outside/dir"
echo keep >"$outside/dir/keep"
echo keep >"$outside/file"
snapshot() { find "$outside" -printf '%p %m %u %s\n' | sort; }
outside_before=$(snapshot)

mkdir "$work/busybox"
for applet in rm mkdir mktemp mv ls chmod; do ln -s "$(command -v busybox)" "$work/busybox/$applet"; done

failures=0
fail() { echo "FAIL [$shell_name, $name] $*"; failures=$((failures + 1)); }

configure() {  # LOCK_DIR METRICS_DIR OUT
    sed -e 's|@CMAKE_INSTALL_FULL_SBINDIR@|/usr/sbin|g' -e "s|@CELL_POLLER_LOCK_DIR@|$1|g" \
        -e "s|@CELL_POLLER_METRICS_DIR@|$2|g" "$init_in" >"$3"
    ! grep -q '@[A-Z_]*@' "$3" || { echo "FAIL: $init_in has names the test does not configure"; exit 1; }
}
configure "$var/cell_poller" "$var/prometheus" "$work/init"

want_calls='open 
set command /usr/sbin/cell_poller
set respawn 3600 5 0
close '
# Sources INIT as rc.common does and runs start_service; the calls to procd in $calls.
start_service() {  # INIT
    # shellcheck disable=SC2016 # the stand-ins expand in that shell
    calls=$(cd / && PATH=$path "${shell[@]}" -c '
        procd_open_instance() { echo "open $*"; }
        procd_set_param() { echo "set $*"; }
        procd_close_instance() { echo "close $*"; }
        . "$1"
        start_service' sh "$1" 2>"$work/stderr")
    [[ $calls == "$want_calls" ]] || fail "$case: procd was asked for: $calls"
}
as() {  # WHO COMMAND: the command run in $var by root or nobody
    if [[ $1 == nobody ]]; then
        (cd "$var" && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$2")
    else
        (cd "$var" && sh -c "$2")
    fi
}

# The script's directories: name | owner and mode it must have | file a
# daemon keeps in it, which stays in root's own directory.
dirs=("cell_poller|0 700|cell_poller.lock" "prometheus|0 755|cell_poller.prom")
# case | who leaves it | what is left at the name @D@ (sh, in the directory;
# @F@ is the daemon's file) | whether root's directory is kept. Whatever else is there is moved aside, whole.
cases=(
    "nothing there|root|:|"
    "a neighbour's link to a directory|nobody|ln -s $outside/dir @D@|"
    "a neighbour's dangling link|nobody|ln -s $outside/new @D@|"
    "a neighbour's file|nobody|echo x >@D@|"
    "a neighbour's FIFO|nobody|mkfifo @D@|"
    "a neighbour's directory with links inside|nobody|mkdir -p @D@/sub && ln -s $outside/dir @D@/dir && ln -s $outside/dir @D@/sub/dir && ln -s $outside/file @D@/sub/file && echo x >@D@/@F@|"
    "a neighbour's directory of mode 0700|nobody|mkdir -m 0700 @D@ && echo x >@D@/@F@|"
    "a neighbour's directory of mode 0755|nobody|mkdir -m 0755 @D@ && echo x >@D@/@F@|"
    "root's file|root|echo x >@D@|"
    "root's link to root's directory|root|ln -s $outside/dir @D@|"
    "root's directory of mode 0777, with its file|root|mkdir -m 0777 @D@ && echo x >@D@/@F@|kept"
    "root's directory of mode 0700, with its file|root|mkdir -m 0700 @D@ && echo x >@D@/@F@|kept"
    "root's directory of mode 0755, with its file|root|mkdir -m 0755 @D@ && echo x >@D@/@F@|kept"
)

for shell_name in sh busybox; do
    if [[ $shell_name == busybox ]]; then
        shell=(busybox sh) path=$work/busybox:$PATH
    else
        shell=(/bin/sh) path=$PATH
    fi
    before=$failures
    for d in "${dirs[@]}"; do
        IFS='|' read -r name want file <<<"$d"
        dir=$var/$name
        for entry in "${cases[@]}"; do
            IFS='|' read -r case who setup kept <<<"$entry"
            setup=${setup//@D@/$name} setup=${setup//@F@/$file}
            rm -rf "$var"/{cell_poller,prometheus}*
            as "$who" "$setup" || { fail "$case: setup failed"; continue; }
            inode=$(stat -c %i "$dir" 2>/dev/null)
            start_service "$work/init"
            [[ ! -s $work/stderr ]] || fail "$case: said $(cat "$work/stderr")"
            if [[ -L $dir || ! -d $dir ]]; then
                fail "$case: $dir is no directory"
                continue
            fi
            [[ $(stat -c '%u %a' "$dir") == "$want" ]] || fail "$case: owner and mode $(stat -c '%u %a' "$dir")"
            aside=("$var/$name".*)
            if [[ -n $kept ]]; then
                [[ -f $dir/$file && $(stat -c %i "$dir") == "$inode" ]] ||
                    fail "$case: root's directory was not kept with its $file"
                [[ ! -e ${aside[0]} ]] || fail "$case: moved aside: ${aside[*]}"
            else
                [[ -z $(ls -A "$dir") ]] || fail "$case: left inside: $(ls -A "$dir")"
                if [[ -z $inode ]]; then
                    [[ ! -e ${aside[0]} ]] || fail "$case: moved aside: ${aside[*]}"
                elif ((${#aside[@]} != 1)) || [[ $(stat -c "%u %a" "${aside[0]}" 2>/dev/null) != "0 700" ||
                        $(stat -c %i "${aside[0]}/$name" 2>/dev/null) != "$inode" ]]; then
                    fail "$case: not moved whole into one directory of root's beside it: ${aside[*]}"
                elif [[ $setup == *"/$file"* && ! -f ${aside[0]}/$name/$file ]]; then
                    fail "$case: what it held was not kept: $(ls -A "${aside[0]}/$name")"
                fi
            fi
            [[ $(snapshot) == "$outside_before" ]] || fail "$case: what a link points at changed"
        done
    done

    # Directories of other names (shared ones like /var/run itself, or any
    # that holds the metrics file) are left exactly as they are; a build
    # without metrics has no metrics directory.
    name="other names"
    case="shared directories"
    mkdir -m 0777 "$work/shared"
    setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$outside/dir" "$work/shared/link"
    listing=$(ls -la --time-style=+ "$work/shared" "$var")
    for metrics in "$work/shared" ""; do
        configure "$work/shared" "$metrics" "$work/init-shared"
        start_service "$work/init-shared"
        [[ $(ls -la --time-style=+ "$work/shared" "$var") == "$listing" &&
            $(stat -c %a "$work/shared") == 777 ]] || fail "$case: changed (metrics: '$metrics')"
    done
    rm -rf "$work/shared"

    # A directory that cannot be made: the daemon is started all the same.
    case="directories that cannot be made"
    configure "$work/missing/cell_poller" "$work/missing/prometheus" "$work/init-missing"
    start_service "$work/init-missing"
    if ! grep -q "cannot make $work/missing/cell_poller" "$work/stderr" ||
        ! grep -q "cannot make $work/missing/prometheus" "$work/stderr"; then
        fail "$case: said $(cat "$work/stderr")"
    fi

    ((failures == before)) && echo "ok [$shell_name]: ${#cases[@]} things left at each name, shared directories, ones that cannot be made"
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
