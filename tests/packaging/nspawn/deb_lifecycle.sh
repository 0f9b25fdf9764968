#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# A Debian package's life under dpkg and systemd, run inside the Debian 12
# system that the test nspawn_boot boots in systemd-nspawn:
#   deb_lifecycle.sh --forget STAGED_LIST
#       stops the staged daemon the boot started and removes the staged files
#       (one path a line), so that packages start on a clean system;
#   deb_lifecycle.sh NAME OLD.deb NEW.deb REPORT LOCK [METRICS]
#       installs OLD (enabled, running), upgrades to NEW, a higher version
#       (the old daemon replaced, the unit reloaded), removes it (stopped,
#       the report kept) and purges it (what the daemon made gone, what a
#       stranger put at those names as it was). REPORT, LOCK and METRICS are
#       the package's build settings.
# One "PASS [NAME] ..." or "FAIL [NAME] ..." line per check.
set -u
unit=cell_poller.service
daemon=/usr/sbin/cell_poller

if [ "$1" = --forget ]; then
    systemctl stop "$unit" modem-sim.service
    rm -f "/etc/systemd/system/multi-user.target.wants/$unit"
    xargs -d '\n' rm -f <"$2"
    systemctl daemon-reload
    exit 0
fi

name=$1 old=$2 new=$3 report=$4 lock=$5 metrics=${6:-}
log=/tmp/deb_lifecycle.$name.log
check() { if eval "$2"; then echo "PASS [$name] $1"; else echo "FAIL [$name] $1"; fi; }
wait_for() {
    local i=0
    until eval "$1"; do
        i=$((i + 1))
        [ $i -lt 50 ] || return 1
        sleep 0.2
    done
}
main_pid() { systemctl show -p MainPID --value "$unit"; }
# The file the unit's fragment is, as systemd loaded it.
fragment() { systemctl show -p FragmentPath --value "$unit"; }
# What systemd says to whoever looks at the unit: its warnings included.
no_reload_warning() { ! systemctl status --no-pager "$unit" 2>&1 | grep -q 'changed on disk'; }
outputs=("$report")
if [ -n "$metrics" ]; then
    outputs+=("$metrics")
    # The directory Debian's prometheus-node-exporter makes.
    mkdir -p "$(dirname "$metrics")"
fi

dpkg -i "$old" >"$log" 2>&1
rc=$?
check "installed" "[ $rc = 0 ] || { cat $log; false; }"
check "enabled" "systemctl -q is-enabled $unit"
check "running" "wait_for 'systemctl -q is-active $unit'"
check "report written" "wait_for '[ -f $report ]'"
# Where the installed daemon has a metrics path compiled in, it writes there.
if [ -n "$metrics" ] && grep -qF "$metrics" "$daemon"; then
    check "metrics written" "wait_for '[ -f $metrics ]'"
fi
old_pid=$(main_pid)
old_stamp=$(stat -c %Y "$(fragment)")

dpkg -i "$new" >"$log" 2>&1
rc=$?
check "upgraded" "[ $rc = 0 ] || { cat $log; false; }"
check "old daemon ended" "wait_for '[ ! -d /proc/$old_pid ]'"
# The exe link of a daemon whose binary dpkg replaced ends in " (deleted)";
# until its exec, a new main process is a copy of systemd.
new_daemon() { new_pid=$(main_pid) && [ "$(readlink "/proc/$new_pid/exe")" = $daemon ]; }
check "new daemon running" "wait_for new_daemon && systemctl -q is-active $unit"
# Without another time stamp on the unit the next two checks would prove nothing.
check "unit replaced" "[ \"\$(stat -c %Y \"\$(fragment)\")\" != $old_stamp ]"
check "unit reloaded" "[ \"\$(systemctl show -p NeedDaemonReload --value $unit)\" = no ]"
check "no warning that the unit changed on disk" "no_reload_warning && ! grep -q 'changed on disk' $log"

dpkg -r cell-poller >"$log" 2>&1
rc=$?
check "removed" "[ $rc = 0 ] || { cat $log; false; }"
check "stopped" "! systemctl -q is-active $unit && [ ! -d /proc/$new_pid ]"
check "report kept until the purge" "[ -f $report ]"

# What a daemon killed while writing leaves, and what a stranger might put at
# those names: a directory (with a file) and a link to a file of theirs.
for output in "${outputs[@]}"; do
    touch "$output" "$output.tmp" "$output.tmp.a1B2c3"
done
touch "$lock"
mkdir "$report.tmp.d1R2c3"
echo keep >"$report.tmp.d1R2c3/inside"
echo keep >/strangers-file
ln -s /strangers-file "$report.tmp.L1n2k3"

dpkg --purge cell-poller >"$log" 2>&1
rc=$?
check "purged" "[ $rc = 0 ] || { cat $log; false; }"
for output in "${outputs[@]}"; do
    for made in "$output" "$output.tmp" "$output.tmp.a1B2c3"; do
        check "purge removed $made" "[ ! -e $made ] && [ ! -L $made ]"
    done
done
check "purge removed $lock" "[ ! -e $lock ]"
check "purge removed the links, not what they point at" \
    "[ ! -L $report.tmp.L1n2k3 ] && [ \"\$(cat /strangers-file)\" = keep ]"
check "purge left a directory at such a name" "[ -f $report.tmp.d1R2c3/inside ]"
check "unit no longer enabled" "[ ! -e /etc/systemd/system/multi-user.target.wants/$unit ]"
rm -rf "$report.tmp.d1R2c3" /strangers-file
