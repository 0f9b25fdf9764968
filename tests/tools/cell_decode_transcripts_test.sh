#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Transcripts of cell_decode: reply files in, exact bytes and exit status out;
# the command lines --poll refuses (its polls are in cell_decode_poll_test.cpp).
#   cell_decode_test.sh GOLDEN_DIR [EMULATOR...] CELL_DECODE
set -uo pipefail
golden=$1
shift
decode=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# expect NAME STATUS STDOUT_FILE STDERR_PATTERN -- ARGS...
expect() {
    local name=$1 want_status=$2 want_out=$3 want_err=$4
    shift 5
    "${decode[@]}" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    local ok=1
    [[ $status -eq $want_status ]] || { echo "$name: status $status, want $want_status"; ok=0; }
    cmp -s "$work/out" "$want_out" || { echo "$name: stdout differs:"; od -c "$work/out" | head; ok=0; }
    if [[ -z $want_err ]]; then
        [[ ! -s $work/err ]] || { echo "$name: unexpected stderr: $(cat "$work/err")"; ok=0; }
    else
        [[ $(wc -l <"$work/err") -eq 1 ]] && grep -q -- "$want_err" "$work/err" ||
            { echo "$name: stderr '$(cat "$work/err")', want one line with '$want_err'"; ok=0; }
    fi
    if ((ok)); then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

reg=$golden/worked_reg.txt
freq=$golden/worked_freq.txt
sig=$golden/worked_signal.txt
: >"$work/none"

expect worked-example 0 "$golden/worked_example_41.xml" "" -- "$reg" "$freq" "$sig" 41
expect empty-replies 0 "$golden/empty_7.xml" "" -- /dev/null /dev/null /dev/null 7
sed 's|<cnt>41</cnt>|<cnt>0</cnt>|' "$golden/worked_example_41.xml" >"$work/count0.xml"
expect default-count 0 "$work/count0.xml" "" -- "$reg" "$freq" "$sig"
sed 's|<cnt>41</cnt>|<cnt>-2147483648</cnt>|' "$golden/worked_example_41.xml" >"$work/min.xml"
expect negative-count 0 "$work/min.xml" "" -- "$reg" "$freq" "$sig" -2147483648

# Only as much of a reply as the daemon's one read would take: 8192 bytes of
# the registration reply, 8191 of the others. A tag past that is never seen.
{ head -c 8192 /dev/zero | tr '\0' x; cat "$reg"; } >"$work/reg_late"
sed 's|<lac>1A2B</lac>|<lac></lac>|; s|<cell_id>0C3D4E5F</cell_id>|<cell_id></cell_id>|' \
    "$golden/worked_example_41.xml" >"$work/no_reg.xml"
expect reg-past-read-size 0 "$work/no_reg.xml" "" -- "$work/reg_late" "$freq" "$sig" 41
{ head -c 8140 /dev/zero | tr '\0' x; cat "$reg"; } >"$work/reg_in_reach"
expect reg-within-read-size 0 "$golden/worked_example_41.xml" "" -- "$work/reg_in_reach" "$freq" "$sig" 41
# A NUL ends the reply text, as it does in the daemon's buffer.
{ printf '\r\n^HCSQ: "LTE",4'; printf '\0'; printf '5,38\r\n'; } >"$work/sig_nul"
sed 's|<rssi>-76</rssi>|<rssi></rssi>|' "$golden/worked_example_41.xml" >"$work/no_rssi.xml"
expect nul-ends-reply 0 "$work/no_rssi.xml" "" -- "$reg" "$freq" "$work/sig_nul" 41

# --metrics: the metrics document of one successful poll with those replies.
expect metrics-worked-example 0 "$golden/worked_metrics_41.prom" "" -- --metrics "$reg" "$freq" "$sig" 41
sed 's|^cell_poller_cycle 41$|cell_poller_cycle 0|' "$golden/worked_metrics_41.prom" >"$work/metrics0"
expect metrics-default-count 0 "$work/metrics0" "" -- --metrics "$reg" "$freq" "$sig"
expect metrics-too-few-args 2 "$work/none" "^usage: cell_decode" -- --metrics "$reg" "$freq"
expect metrics-count-not-a-number 2 "$work/none" "^usage: cell_decode" -- --metrics "$reg" "$freq" "$sig" 4x
expect metrics-twice 2 "$work/none" "^usage: cell_decode" -- --metrics --metrics "$reg" "$freq" "$sig"
expect poll-metrics-twice 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --metrics --metrics

expect too-few-args 2 "$work/none" "^usage: cell_decode" -- "$reg" "$freq"
expect too-many-args 2 "$work/none" "^usage: cell_decode" -- "$reg" "$freq" "$sig" 1 2
expect count-not-a-number 2 "$work/none" "^usage: cell_decode" -- "$reg" "$freq" "$sig" 4x
expect count-out-of-range 2 "$work/none" "^usage: cell_decode" -- "$reg" "$freq" "$sig" 2147483648
# --poll's command line is checked before any lock or device is touched.
expect poll-without-device 2 "$work/none" "^usage: cell_decode" -- --poll
expect poll-unknown-option 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --baud 9600
expect poll-lock-without-path 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --lock
expect poll-twice 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --poll "$work/dev"
expect raw-without-poll 2 "$work/none" "^usage: cell_decode" -- --raw --lock "$work/lock"
expect poll-with-count 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" 41
expect listen-not-a-number 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --listen 2s
expect listen-too-long 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --listen 3601
expect listen-when-quiet 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --quiet --listen 1
expect count-zero 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --count 0
expect count-twice 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --count 2 --count 2
expect interval-negative 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --interval -1
# One command line per --send: no CR, LF or other control byte inside it.
expect send-with-cr 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --send $'ATZ\rAT+CFUN=0'
expect send-empty 2 "$work/none" "^usage: cell_decode" -- --poll "$work/dev" --send ''
[[ ! -e $work/lock ]] || { echo "a usage error created the lock file"; failed=$((failed + 1)); }
expect unreadable-file 2 "$work/none" "^cell_decode: $work/missing: " -- "$reg" "$work/missing" "$sig"

echo "$passed passed, $failed failed"
((failed == 0))
