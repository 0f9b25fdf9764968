#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The staged service under systemd, run by probe.service in the system that
# the test nspawn_boot boots: the report written with the owner and mode it
# had, a modem that appears after the start used, the lock held against a
# second instance, a restart after a crash. One "PASS ..." or "FAIL ..." line
# per check, then DONE.
r=/var/add_param.xml
check() { if eval "$2"; then echo "PASS $1"; else echo "FAIL $1"; fi; }
wait_for() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -lt 100 ] || return 1; sleep 0.2; done; }
# A report that an integrator gave to another user, before the first write.
install -o 1000 -g 1000 -m 0644 /dev/null $r
check "report written without a modem" "wait_for 'grep -q \"<lac></lac>\" $r'"
check "owner and mode kept" "[ \"\$(stat -c '%u:%g %a' $r)\" = '1000:1000 644' ]"
systemctl start modem-sim
check "modem appearing after the start is used" "wait_for 'grep -q \"<lac>1A2B</lac>\" $r'"
pid=$(systemctl show -p MainPID --value cell_poller)
check "lock held, a second instance waits" "[ \"\$(timeout 2 /usr/sbin/cell_poller -d)\" = 'waiting for /var/run/cell_poller.lock, held by process $pid' ]"
kill -SEGV "$pid"
check "restarted after a crash" "wait_for '[ \"\$(systemctl show -p NRestarts --value cell_poller)\" = 1 ] && systemctl -q is-active cell_poller'"
check "polling again after the restart" "wait_for 'grep -q \"<cnt>1</cnt>\" $r'"
journalctl --no-pager -u cell_poller | grep -v loopback | tail -n 8
echo DONE
