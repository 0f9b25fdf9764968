#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The SysV init script (packaging/buildroot/cell-poller/S95cell_poller), run
# as shipped through its actions, once with BusyBox's start-stop-daemon under
# BusyBox's sh and once with dpkg's under the system sh.
#   sysv_init_test.sh SCRIPT DAEMON MODEM_SIM SCENARIO
# DAEMON is a copy of the daemon whose device, report and lock are in
# /var/run/cell_poller-test. The script's paths are fixed (/usr/sbin, /var/run),
# so the test runs in a private mount namespace: an overlay on /usr/sbin holds
# DAEMON as /usr/sbin/cell_poller, and /var/run is a fresh tmpfs; the
# machine's own stay untouched. Exit 77 (skipped) without root or namespaces.
set -uo pipefail
script=$1 daemon=$2 modem_sim=$3 scenario=$4

if [[ ${CELL_POLLER_SYSV_TEST_INSIDE:-} != 1 ]]; then
    if [[ $(id -u) != 0 ]]; then
        echo "skipped: the SysV init script test needs root (mount namespace)"
        exit 77
    fi
    command -v busybox >/dev/null || { echo "busybox not found: install the Debian package busybox"; exit 1; }
    bb=$(command -v busybox)
    ssd=$(command -v start-stop-daemon) ||
        { echo "start-stop-daemon not found: install the Debian package dpkg"; exit 1; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/upper" "$work/overlay-work"
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: unshare -m is not permitted here"
        exit 77
    fi
    CELL_POLLER_SYSV_TEST_INSIDE=1 WORK=$work BUSYBOX=$bb DPKG_SSD=$ssd \
        unshare -m --propagation private bash "$0" "$@"
    exit
fi

# In the namespace from here on, with WORK, BUSYBOX and DPKG_SSD from outside.
# shellcheck disable=SC2153
if ! mount -t overlay overlay \
    -o "lowerdir=/usr/sbin,upperdir=$WORK/upper,workdir=$WORK/overlay-work" /usr/sbin; then
    echo "skipped: no overlay file system for /usr/sbin"
    exit 77
fi
mount -t tmpfs -o mode=0755 tmpfs /var/run || { echo "FAIL: tmpfs on /var/run"; exit 1; }
cp "$daemon" /usr/sbin/cell_poller
run=/var/run/cell_poller-test
pidfile=/var/run/cell_poller.pid
mkdir "$run"

failures=0
fail() { echo "FAIL [$impl] $*"; failures=$((failures + 1)); }

# The daemons running: every process whose executable is /usr/sbin/cell_poller.
exe_id=$(stat -L -c %d:%i /usr/sbin/cell_poller)
daemons() {
    stat -L -c '%d:%i %n' /proc/[0-9]*/exe 2>/dev/null |
        awk -v id="$exe_id" '$1 == id { split($2, path, "/"); print path[3] }'
}
cleanup_daemons() {
    local p
    for p in $(daemons); do kill -9 "$p"; done
}
cleanup() {
    cleanup_daemons
    [[ -n ${sim:-} ]] && kill "$sim" 2>/dev/null
    [[ -n ${bystander:-} ]] && kill "$bystander" 2>/dev/null
    [[ -n ${tracer:-} ]] && kill -9 "$tracer" 2>/dev/null
}
trap cleanup EXIT

strace=$(command -v strace) ||
    echo "strace not found (Debian package strace): the case of a daemon that does not end is left out"
sim=$("$modem_sim" --background --log "$run/modem.log" "$run/appvcom1" "$scenario") ||
    { echo "FAIL: modem_sim did not start"; exit 1; }

# Runs ACTION, expecting STATUS and OUTPUT; leaves the output in $out.
action() {  # ACTION STATUS OUTPUT
    local rc
    # timeout: a script that leaves the daemon in its foreground hangs.
    out=$(timeout 20 env PATH="$bin" "${shell[@]}" "$script" "$1" 2>&1)
    rc=$?
    [[ $rc == "$2" ]] || fail "$1: status $rc, not $2 (output: $out)"
    [[ $out == "$3" ]] || fail "$1: output '$out', not '$3'"
}
# Exactly one daemon, the one in the pid file; its pid in $pid. With -b the
# action returns once the child is forked, which may not have run exec yet:
# it is given 2 s to become the daemon.
one_daemon() {  # WHEN
    local all
    for _ in $(seq 20); do
        all=$(daemons | tr '\n' ' ')
        pid=$(cat "$pidfile" 2>/dev/null)
        [[ -n $pid && $all == "$pid " ]] && return
        sleep 0.1
    done
    fail "$1: daemons '${all% }', pid file '$pid'"
}
no_daemon() {  # WHEN
    local all
    all=$(daemons | tr '\n' ' ')
    [[ -z $all ]] || fail "$1: daemons left: ${all% }"
    [[ ! -e $pidfile ]] || fail "$1: pid file left"
}

for impl in busybox dpkg; do
    bin=$WORK/bin-$impl
    mkdir "$bin"
    if [[ $impl == busybox ]]; then
        # A BusyBox system: its sh, and every tool the script calls.
        for applet in sh start-stop-daemon sleep rm; do ln -s "$BUSYBOX" "$bin/$applet"; done
        shell=("$BUSYBOX" sh)
    else
        for tool in start-stop-daemon:"$DPKG_SSD" sleep:/bin/sleep rm:/bin/rm; do
            ln -s "${tool#*:}" "$bin/${tool%%:*}"
        done
        shell=(/bin/sh)
    fi
    rm -f "$run/add_param.xml" "$pidfile"
    before=$failures

    action status 3 "cell_poller is not running"
    action stop 0 "Stopping cell_poller: OK"
    action start 0 "Starting cell_poller: OK"
    one_daemon start
    first=$pid
    # The detached daemon works: it polls the modem and writes its report.
    for _ in $(seq 50); do [[ -s $run/add_param.xml ]] && break; sleep 0.1; done
    grep -q '<lac>' "$run/add_param.xml" 2>/dev/null || fail "start: the daemon wrote no report"
    action start 0 "Starting cell_poller: OK"
    one_daemon "second start"
    [[ $pid == "$first" ]] || fail "second start: the daemon changed"
    action status 0 "cell_poller is running"
    action restart 0 $'Stopping cell_poller: OK\nStarting cell_poller: OK'
    one_daemon restart
    second=$pid
    [[ $second != "$first" ]] || fail "restart: the same daemon, $first"
    action force-reload 0 $'Stopping cell_poller: OK\nStarting cell_poller: OK'
    one_daemon force-reload
    [[ $pid != "$second" ]] || fail "force-reload: the same daemon, $second"
    action stop 0 "Stopping cell_poller: OK"
    no_daemon stop
    action stop 0 "Stopping cell_poller: OK"
    action try-restart 0 ""
    no_daemon "try-restart when stopped"
    action restart 0 $'Stopping cell_poller: OK\nStarting cell_poller: OK'
    one_daemon "restart when stopped"

    # A daemon killed behind the script's back leaves its pid file.
    [[ -n $pid ]] && kill -9 "$pid"
    for _ in $(seq 50); do [[ -z $(daemons) ]] && break; sleep 0.1; done
    action status 1 "cell_poller is not running, but $pidfile exists"
    # A stale pid file naming another program's process: stop and start
    # leave that process alone, and start starts the daemon.
    sleep 60 &
    bystander=$!
    echo "$bystander" >"$pidfile"
    action status 1 "cell_poller is not running, but $pidfile exists"
    action stop 0 "Stopping cell_poller: OK"
    [[ ! -e $pidfile ]] || fail "stop over a stale pid file: pid file left"
    echo "$bystander" >"$pidfile"
    action start 0 "Starting cell_poller: OK"
    one_daemon "start over a stale pid file"
    action stop 0 "Stopping cell_poller: OK"
    no_daemon "stop after a stale pid file"
    kill -0 "$bystander" 2>/dev/null || fail "the process of a stale pid file was killed"
    kill "$bystander"
    wait "$bystander" 2>/dev/null
    bystander=

    # A daemon that does not end (its tracer, stopped itself, holds it at
    # the signal): stop gives up after 5 s and fails, and restart starts no
    # second daemon.
    if [[ -n $strace ]]; then
        action start 0 "Starting cell_poller: OK"
        one_daemon "start of the daemon that will not end"
        stuck=$pid
        "$strace" -p "$stuck" -o /dev/null 2>/dev/null &
        tracer=$!
        for _ in $(seq 50); do
            [[ $(awk '/^TracerPid:/ { print $2 }' "/proc/$stuck/status") == "$tracer" ]] && break
            sleep 0.1
        done
        kill -STOP "$tracer"
        action restart 1 "Stopping cell_poller: FAIL"
        one_daemon "restart of a daemon that does not end"
        [[ $pid == "$stuck" ]] || fail "restart of a daemon that does not end: $stuck became $pid"
        kill -9 "$stuck" "$tracer"
        wait "$tracer" 2>/dev/null
        tracer=
        for _ in $(seq 50); do [[ -z $(daemons) ]] && break; sleep 0.1; done
        action stop 0 "Stopping cell_poller: OK"
    fi

    action reload 3 "cell_poller has no configuration to reload: use restart"
    action bogus 2 "Usage: $script {start|stop|restart|try-restart|force-reload|status}"
    ((failures == before)) &&
        echo "ok [$impl]: status, stop, start, start twice, restart, force-reload, try-restart," \
            "stale pid files${strace:+, a daemon that does not end}"
    cleanup_daemons
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
