#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged procd init script: an rc.common script whose start_service asks
# procd, through stand-ins for procd's helpers that record the calls, for one
# instance of /usr/sbin/cell_poller, respawned for ever, started late. (The
# SysV script is the test sysv_init_script.)
#   procd_init_test.sh STAGE
set -uo pipefail
init=$1/etc/init.d/cell_poller
[[ -f $init ]] || { echo "SKIP: no procd script staged: the build has CELL_POLLER_INSTALL_PROCD_INIT off"; exit "${CELL_POLLER_SKIP:-77}"; }
sh -n "$init" || { echo "FAIL: $init: syntax"; exit 1; }
head -n1 "$init" | grep -qx '#!/bin/sh /etc/rc.common' || { echo "FAIL: $init: not an rc.common script"; exit 1; }
calls=$(sh -c '
    procd_open_instance() { echo "open $*"; }
    procd_set_param() { echo "set $*"; }
    procd_close_instance() { echo "close $*"; }
    . "$1"
    echo "USE_PROCD=$USE_PROCD START=$START"
    start_service' sh "$init")
want='open 
set command /usr/sbin/cell_poller
set respawn 3600 5 0
close 
USE_PROCD=1 START=95'
[[ $(sort <<<"$calls") == $(sort <<<"$want") ]] ||
    { echo "FAIL: start_service asked procd for:"$'\n'"$calls"; exit 1; }
echo "ok: one instance of /usr/sbin/cell_poller, respawned for ever"
