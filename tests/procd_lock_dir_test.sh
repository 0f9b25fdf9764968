#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The procd init script's lock directory (packaging/openwrt/cell_poller.init.in),
# over a table of what a neighbour (nobody) or root left at its name in a
# world-writable directory like OpenWrt's /var/run (0777).
#   procd_lock_dir_test.sh INIT_IN
# The shipped file is configured as cmake/install.cmake does it (its @...@
# names replaced), with the lock's directory in a temporary place, and
# sourced as rc.common sources it; start_service then runs with stand-ins
# for procd's helpers that record what it asks for. Once under the system sh
# with its tools, once under BusyBox's sh with BusyBox's rm, mkdir, ls and
# chmod, as on OpenWrt. Exit 77 (skipped) when not root.
set -uo pipefail
init_in=$1

if [[ $(id -u) != 0 ]]; then
    echo "skipped: the lock directory test needs root (and the user nobody)"
    exit 77
fi
command -v busybox >/dev/null || { echo "busybox not found: install the Debian package busybox"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0777 "$work/run"
run=$work/run
dir=$run/cell_poller
# What the links point at: none of it may change or appear.
outside=$work/outside
mkdir -m 0755 "$outside" "$outside/dir"
echo keep >"$outside/dir/keep"
echo keep >"$outside/file"
snapshot() { find "$outside" -printf '%p %m %u %s\n' | sort; }
outside_before=$(snapshot)

mkdir "$work/busybox"
for applet in rm mkdir ls chmod; do ln -s "$(command -v busybox)" "$work/busybox/$applet"; done

failures=0
fail() { echo "FAIL [$shell_name] $*"; failures=$((failures + 1)); }

configure() {  # LOCK_DIR OUT
    sed -e 's|@CMAKE_INSTALL_FULL_SBINDIR@|/usr/sbin|g' -e "s|@CELL_POLLER_LOCK_DIR@|$1|g" \
        "$init_in" >"$2"
    ! grep -q '@[A-Z_]*@' "$2" || { echo "FAIL: $init_in has names the test does not configure"; exit 1; }
}
configure "$dir" "$work/init"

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
as() {  # WHO COMMAND: the command run in $run by root or nobody
    if [[ $1 == nobody ]]; then
        (cd "$run" && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$2")
    else
        (cd "$run" && sh -c "$2")
    fi
}

# case | who leaves it | what is left at the name (sh, in the directory) | file kept inside
cases=(
    "nothing there|root|:|"
    "a neighbour's link to a directory|nobody|ln -s $outside/dir cell_poller|"
    "a neighbour's dangling link|nobody|ln -s $outside/new cell_poller|"
    "a neighbour's file|nobody|echo x >cell_poller|"
    "a neighbour's FIFO|nobody|mkfifo cell_poller|"
    "a neighbour's directory with links inside|nobody|mkdir -p cell_poller/sub && ln -s $outside/dir cell_poller/dir && ln -s $outside/dir cell_poller/sub/dir && ln -s $outside/file cell_poller/sub/file && echo x >cell_poller/cell_poller.lock|"
    "a neighbour's directory of mode 0700|nobody|mkdir -m 0700 cell_poller && echo x >cell_poller/cell_poller.lock|"
    "root's file|root|echo x >cell_poller|"
    "root's link to root's directory|root|ln -s $outside/dir cell_poller|"
    "root's directory of mode 0755, with a lock|root|mkdir -m 0755 cell_poller && echo lock >cell_poller/cell_poller.lock|cell_poller.lock"
    "root's directory of mode 0700, with a lock|root|mkdir -m 0700 cell_poller && echo lock >cell_poller/cell_poller.lock|cell_poller.lock"
)

for shell_name in sh busybox; do
    if [[ $shell_name == busybox ]]; then
        shell=(busybox sh) path=$work/busybox:$PATH
    else
        shell=(/bin/sh) path=$PATH
    fi
    before=$failures
    for entry in "${cases[@]}"; do
        IFS='|' read -r case who setup kept <<<"$entry"
        rm -rf "$dir"
        as "$who" "$setup" || { fail "$case: setup failed"; continue; }
        inode=$(stat -c %i "$dir" 2>/dev/null)
        start_service "$work/init"
        [[ ! -s $work/stderr ]] || fail "$case: said $(cat "$work/stderr")"
        if [[ -L $dir || ! -d $dir ]]; then
            fail "$case: $dir is no directory"
            continue
        fi
        [[ $(stat -c '%u %a' "$dir") == "0 700" ]] || fail "$case: owner and mode $(stat -c '%u %a' "$dir")"
        if [[ -n $kept ]]; then
            [[ -f $dir/$kept && $(stat -c %i "$dir") == "$inode" ]] ||
                fail "$case: root's directory was not kept with its $kept"
        else
            [[ -z $(ls -A "$dir") ]] || fail "$case: left inside: $(ls -A "$dir")"
        fi
        [[ $(snapshot) == "$outside_before" ]] || fail "$case: what a link points at changed"
    done

    # A shared directory (not named after the daemon, like /var/run itself)
    # is left exactly as it is.
    case="a shared lock directory"
    mkdir -m 0777 "$work/shared"
    setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$outside/dir" "$work/shared/link"
    listing=$(ls -la --time-style=+ "$work/shared")
    configure "$work/shared" "$work/init-shared"
    start_service "$work/init-shared"
    [[ $(ls -la --time-style=+ "$work/shared") == "$listing" && $(stat -c %a "$work/shared") == 777 ]] ||
        fail "$case: changed"
    rm -rf "$work/shared"

    # A directory that cannot be made: the daemon is started all the same.
    case="a lock directory that cannot be made"
    configure "$work/missing/cell_poller" "$work/init-missing"
    start_service "$work/init-missing"
    grep -q "cannot make $work/missing/cell_poller" "$work/stderr" || fail "$case: said nothing"

    ((failures == before)) && echo "ok [$shell_name]: ${#cases[@]} things left at the name, a shared directory, one that cannot be made"
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
