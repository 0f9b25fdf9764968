#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Transcript checks for modem_sim: start it on a scenario, talk to the device through python3
# the way cell_poller does (open O_RDWR|O_NOCTTY|O_DSYNC, write, sleep 100 ms, one read) and
# check the exact bytes that come back and the command log.
#
# Usage: selftest.sh PATH/TO/modem_sim     (or MODEM_SIM=PATH selftest.sh)
# Prints one line per check and "N passed, M failed"; exits non-zero on any failure.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sim=${1:-${MODEM_SIM:-}}
if [[ -z "$sim" || ! -x "$sim" ]]; then
    echo "usage: $0 PATH/TO/modem_sim" >&2
    exit 2
fi
sim=$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")
command -v python3 >/dev/null || { echo "selftest: python3 is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/modem_sim_selftest.XXXXXX")
results=$work/results
: >"$results"
SIM_PID=

cleanup() {
    if [[ -n "$SIM_PID" ]] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill -TERM "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

result() { echo "$1" | tee -a "$results"; }

# check GROUP NAME COMMAND...: the command's success is the check.
check() {
    local group=$1 name=$2
    shift 2
    if "$@"; then
        result "ok $group: $name"
    else
        result "FAIL $group: $name: '$*' failed"
    fi
}

# start_sim NAME SCENARIO_FILE [EXTRA ARGS]: runs modem_sim in the background on $LINK.
start_sim() {
    GROUP=$1
    LINK=$work/$1.dev
    LOG=$work/$1.log
    "$sim" --log "$LOG" "${@:3}" "$LINK" "$2" 2>"$work/$1.stderr" &
    SIM_PID=$!
    local i
    for ((i = 0; i < 250; i++)); do
        grep -q '^# [0-9.]* ready ' "$LOG" 2>/dev/null && return 0
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.02
    done
    result "FAIL $GROUP: modem_sim did not get ready: $(cat "$work/$1.stderr")"
    return 1
}

# stop_sim: SIGTERM must end it with status 0 and take the link away.
stop_sim() {
    kill -TERM "$SIM_PID"
    local rc=0
    wait "$SIM_PID" || rc=$?
    SIM_PID=
    check "$GROUP" "exits 0 on SIGTERM" test "$rc" -eq 0
    check "$GROUP" "link removed on exit" test ! -e "$LINK" -a ! -L "$LINK"
    check "$GROUP" "log ends with stop" grep -q '^# [0-9.]* stop$' "$LOG"
}

# py: runs the python3 program on stdin with selftest_lib imported and LINK/LOG/SIM_PID set.
py() {
    local out rc
    out=$({ echo 'from selftest_lib import *'; cat; echo 'done()'; } |
        GROUP=$GROUP LINK=$LINK LOG=$LOG SIM_PID=$SIM_PID PYTHONPATH=$here PYTHONDONTWRITEBYTECODE=1 \
            python3 - 2>&1)
    rc=$?
    [[ -n "$out" ]] && echo "$out" | tee -a "$results"
    if [[ $rc -ne 0 ]] && ! grep -q '^FAIL ' <<<"$out"; then
        result "FAIL $GROUP: python check script failed (status $rc)"
    fi
}

scenario() { cat >"$work/$1.scn"; }

# says FILE PATTERN: FILE is exactly one line and matches the extended regex.
says() { [[ $(wc -l <"$1") -eq 1 ]] && grep -Eq -- "$2" "$1"; }

quiet() { "$@" >/dev/null; }

# ---- command line --------------------------------------------------------------------------

GROUP=cli LINK=$work/cli.dev LOG=/dev/null
scenario bad_keyword <<'EOF'
# fine so far
when AT ok
wehn AT+X ok
EOF
scenario bad_number <<'EOF'
delay 5x
EOF
scenario bad_chunk <<'EOF'
when AT ok

when AT+X raw "\r\nunterminated
EOF
scenario bad_split <<'EOF'
when AT split=50 ok
EOF
scenario bad_absent <<'EOF'
phase a opens=1
phase b opens=2
  absent
EOF
scenario bad_order <<'EOF'
phase a
phase b ms=10
EOF
scenario bad_stale <<'EOF'
phase a ms=10
stale keep
EOF
scenario bad_terminal <<'EOF'
phase a ms=10
terminal cooked
EOF
scenario bad_terminal_word <<'EOF'
terminal canonical
EOF
scenario good <<'EOF'
when AT ok
EOF
# args ; expected status ; stderr must match (extended regex)
while IFS=';' read -r args want pattern; do
    # shellcheck disable=SC2086
    (cd "$work" && "$sim" $args >"$work/cli.out" 2>"$work/cli.err")
    rc=$?
    check cli "[$args] exits $want" test "$rc" -eq "$want"
    if [[ -n "$pattern" ]]; then
        check cli "[$args] says why in one line" says "$work/cli.err" "$pattern"
    fi
done <<'EOF'
;2;LINK and SCENARIO
--bogus cli.dev good.scn;2;unknown option --bogus
cli.dev;2;LINK and SCENARIO
--log;2;--log needs a file name
cli.dev missing.scn;2;cannot read scenario missing.scn
cli.dev bad_keyword.scn;2;bad_keyword.scn:3: unknown keyword 'wehn'
cli.dev bad_number.scn;2;bad_number.scn:1: delay must be a whole number
cli.dev bad_chunk.scn;2;bad_chunk.scn:3: unterminated
cli.dev bad_split.scn;2;bad_split.scn:1: split offset 50 is not inside the 6-byte reply
cli.dev bad_absent.scn;2;bad_absent.scn:2: phase 'b' is absent
cli.dev bad_order.scn;2;bad_order.scn:1: phase 'a' has no length
cli.dev bad_stale.scn;2;bad_stale.scn:2: 'stale' applies to the whole scenario
cli.dev bad_terminal.scn;2;bad_terminal.scn:2: 'terminal' applies to the whole scenario
cli.dev bad_terminal_word.scn;2;bad_terminal_word.scn:1: 'terminal' takes 'cooked' or 'raw'
--log /nonexistent/dir/x.log cli.dev good.scn;2;cannot open log
EOF

"$sim" --help >"$work/help.txt"
check cli "--help exits 0" test $? -eq 0
for word in 'LOG FORMAT' 'SCENARIO FORMAT' 'EXAMPLE' 'hangup MS' 'stale drop|keep' 'terminal raw|cooked' 'split=N'; do
    check cli "--help explains '$word'" grep -qF -- "$word" "$work/help.txt"
done
for stem in normal silent slow flaky usb_serial; do
    check cli "shipped $stem scenario passes --check" quiet "$sim" --check "$here/scenarios/$stem.scn"
done
# The help's own example must be a valid scenario.
sed -n '/^EXAMPLE/,$p' "$work/help.txt" | tail -n +2 | sed 's/^  //' >"$work/example.scn"
check cli "the --help example passes --check" quiet "$sim" --check "$work/example.scn"

echo "not a link" >"$work/plain.dev"
"$sim" "$work/plain.dev" "$work/good.scn" 2>"$work/cli.err"
check cli "refuses to replace a regular file at LINK (status 2)" test $? -eq 2
check cli "leaves the regular file alone" grep -qx 'not a link' "$work/plain.dev"

# ---- the normal modem, as the daemon talks to it ---------------------------------------------

ln -s /nonexistent "$work/normal.dev"  # a stale link from an earlier run gets replaced
start_sim normal "$here/scenarios/normal.scn" && {
    py <<'EOF'
check(os.path.realpath(LINK).startswith("/dev/pts/"), "link replaced, points at a pty",
      os.path.realpath(LINK))
first = [
    (b"AT^CURC=1\r", OK),
    (b"AT+CGREG?\r", framed(b'+CGREG: 2,1,"1A2B","0C3D4E5F",7')),
    (b"AT^HFREQINFO?\r", framed(b"^HFREQINFO: 1,6,3,12,18,20,52,17,10")),
    (b"AT^HCSQ?\r", framed(b'^HCSQ: "LTE",45,38,12,22')),
    (b"AT+NOSUCH\r", ERROR),
    (b"at^hcsq?\r", framed(b'^HCSQ: "LTE",45,38,12,22')),
]
replies = poll([c for c, _ in first])
for (cmd, want), got in zip(first, replies):
    check_eq(got, want, f"reply to {cmd!r}")

# A second poll on a fresh open: nothing left over, same answers, raw mode still in force.
check(raw_mode_of(), "device is in raw mode after another process opened and closed it")
again = poll([b"AT+CGREG?\r"])
check_eq(again[0], first[1][1], "second open answers the same, with nothing stale")

# Several commands in one write; a bare CR; a command with bytes that need escaping.
fd = dev_open()
got = transact(fd, b"AT^CURC=1\rAT^HCSQ?\r")
check_eq(got, OK + framed(b'^HCSQ: "LTE",45,38,12,22'), "two commands in one write: two replies")
check_eq(transact(fd, b"\r", timeout=0.3), None, "a bare CR gets no reply")
check_eq(transact(fd, b"AT\x01\\\t\r"), ERROR, "odd bytes get ERROR")
os.close(fd)

cmds = log_commands()
want_log = [(10, r"AT^CURC=1\r"), (10, r"AT+CGREG?\r"), (14, r"AT^HFREQINFO?\r"),
            (9, r"AT^HCSQ?\r"), (10, r"AT+NOSUCH\r"), (9, r"at^hcsq?\r"), (10, r"AT+CGREG?\r"),
            (10, r"AT^CURC=1\r"), (9, r"AT^HCSQ?\r"), (1, r"\r"), (6, r"AT\x01\\\t\r")]
check_eq([(n, t) for _, n, t in cmds], want_log, "log: one line per command, length and text")
times = [t for t, _, _ in cmds]
check(None not in times and times == sorted(times) and times[0] > 0,
      "log: times are milliseconds since start, in order", times)
check_eq(len(log_events("open")), 4, "log: every open is an event line")
EOF
    stop_sim
}

# ---- echo, delay, silence, split ---------------------------------------------------------------

scenario features <<'EOF'
when AT ok
when AT+SLOW delay=800 reply SLOW
when AT+MUTE silent
when AT+SPLIT split=10,20 gap=600 reply +SPLIT: 0123456789ABCDEFGHIJ
phase plain commands=4
phase echoing
  echo on
EOF
start_sim features "$work/features.scn" && {
    py <<'EOF'
fd = dev_open()
# delay: nothing when the daemon reads at 100 ms or a while after, then the whole reply
os.write(fd, b"AT+SLOW\r")
check_eq(read_once(fd, 0.4), None, "delayed reply: not there early")
check_eq(read_once(fd, 5.0), framed(b"SLOW"), "delayed reply: arrives whole later")

# silence: never answered, yet logged, and the next command is answered at once
check_eq(transact(fd, b"AT+MUTE\r", timeout=1.0), None, "silent command: no reply")
check_eq(transact(fd, b"AT\r"), OK, "silence holds nothing up")
check(any(t == r"AT+MUTE\r" for _, _, t in log_commands()), "silent command is logged")

# split: a single read sees the first piece only, the rest follows in order
whole = framed(b"+SPLIT: 0123456789ABCDEFGHIJ")
pieces = [transact(fd, b"AT+SPLIT\r"), read_once(fd, 3.0), read_once(fd, 3.0)]
check_eq(pieces, [whole[:10], whole[10:20], whole[20:]], "split reply: pieces at the offsets")

# echo (phase 2, after 6 commands): command bytes first, then the reply
check_eq(transact(fd, b"AT\r"), b"AT\r" + OK, "echo on: command echoed before the reply")
check_eq(transact(fd, b"AT+MUTE\r", timeout=0.5), b"AT+MUTE\r", "echo on: silent command echoed")
os.close(fd)
check(len(log_events("phase echoing")) == 1, "log: phase change is an event")
EOF
    stop_sim
}

# ---- stale output is dropped between opens (and kept on request) -------------------------------

stale_rules='when AT ok
when AT+SLOW delay=600 reply SLOW
when AT+SPLIT split=4 gap=600 reply SPLITTED'
printf '%s\n' "$stale_rules" | scenario drop
printf 'stale keep\n%s\n' "$stale_rules" | scenario keep
for mode in drop keep; do
    start_sim "$mode" "$work/$mode.scn" && {
        MODE=$mode py <<'EOF'
keep = os.environ["MODE"] == "keep"
def leftovers(first_cmds):
    """Send commands, close before reading their (late) replies, reopen, see what is there."""
    fd = dev_open()
    for c in first_cmds:
        os.write(fd, c)
    time.sleep(0.1)
    os.close(fd)
    time.sleep(1.0)  # the late replies fall due while nobody has the device open
    fd = dev_open()
    time.sleep(0.05)
    got = read_once(fd, 0)
    after = transact(fd, b"AT\r")
    os.close(fd)
    return got, after
cases = [  # commands, what a reopen finds with stale keep
    ([b"AT\r"], OK),                      # written but never read
    ([b"AT+SLOW\r"], framed(b"SLOW")),    # not yet due at close
    ([b"AT+SPLIT\r"], framed(b"SPLITTED")),  # one piece written, one not yet due
]
for cmds, kept in cases:
    got, after = leftovers(cmds)
    check_eq(got, kept if keep else None, f"{cmds[0]!r}: reopen finds {'stale' if keep else 'nothing'}")
    check_eq(after, OK, f"{cmds[0]!r}: next command answered normally")
if not keep:
    check(len(log_events("dropped")) >= 3, "log: dropped output is an event", log_events("dropped"))
EOF
        stop_sim
    }
done

# ---- hangup and return -------------------------------------------------------------------------

scenario hangup <<'EOF'
when AT ok
when AT+HUP hangup 1500
phase before opens=2
phase reboot ms=1000
  absent
phase after
  when AT reply AFTER
EOF
start_sim hangup "$work/hangup.scn" && {
    py <<'EOF'
first = os.path.realpath(LINK)
fd = dev_open()
check_eq(transact(fd, b"AT\r"), OK, "answers before the hangup")
os.write(fd, b"AT+HUP\r")
check_eq(read_once(fd, 3.0), b"", "hangup: an open fd reads EOF")
try:
    os.write(fd, b"AT\r")
    check(False, "hangup: writing to the old fd fails with EIO", "write succeeded")
except OSError as e:
    check_eq(e.errno, EIO, "hangup: writing to the old fd fails with EIO")
os.close(fd)
check(wait_for(lambda: not os.path.lexists(LINK), 1.0), "hangup: link removed")
check(not os.path.exists(first), "hangup: the old pty is gone", first)
check(wait_for(lambda: os.path.exists(LINK), 5.0), "hangup: link back after a while")
check(wait_log_event("return"), "log: hangup and return are events")
check_eq(poll([b"AT\r"])[0], OK, "answers again after returning")

# The hangup ended the first open, that poll the second: phase 'before' is over and the
# absent phase removes the device for 1 s.
check(wait_for(lambda: not os.path.lexists(LINK), 2.0), "absent phase: link removed")
check(wait_log_event("hangup for phase reboot"), "log: the absent phase is an event")
check(wait_for(lambda: os.path.exists(LINK), 5.0), "absent phase: link back at its end")
check_eq(poll([b"AT\r"])[0], framed(b"AFTER"), "the next phase's rules apply after return")
check(raw_mode_of(), "the new pty is in raw mode too")
EOF
    stop_sim
}

# ---- a cooked terminal, as a USB serial port has ----------------------------------------------

scenario cooked <<'EOF'
terminal cooked
when AT^CURC=1 ok
when AT+CGREG? reply +CGREG: 2,1,"1A2B","0C3D4E5F",7
when AT^HFREQINFO? reply ^HFREQINFO: 1,6,3,12,18,20,52,17,10
when AT^HCSQ? reply ^HCSQ: "LTE",45,38,12,22
when AT+HUP hangup 300
when * error
EOF
start_sim cooked "$work/cooked.scn" && {
    py <<'EOF'
commands = [b"AT^CURC=1\r", b"AT+CGREG?\r", b"AT^HFREQINFO?\r", b"AT^HCSQ?\r"]
replies = [OK, framed(b'+CGREG: 2,1,"1A2B","0C3D4E5F",7'),
           framed(b"^HFREQINFO: 1,6,3,12,18,20,52,17,10"), framed(b'^HCSQ: "LTE",45,38,12,22')]
cooked_log = "terminal cooked iflag=0x500 oflag=0x5 cflag=0xcbd lflag=0x8a3b min=1 time=0"
check_eq([l.split(" ", 2)[2] for l in log_events("terminal")], [cooked_log],
         "log: the cooked settings, once")
check_eq(terminal_of(), USB_SERIAL_COOKED, "a fresh pty has a USB serial port's cooked settings")

# A daemon that sets nothing: each read is one line of the first reply, CR turned into LF.
fd = dev_open()
got = [transact(fd, c) for c in commands]
check_eq(got, [b"\n", b"\n", b"OK\n", b"\n"], "settings left alone: one line per read, no CR")
rest = []
while (more := read_once(fd, 0.3)) is not None:
    rest.append(more)
os.close(fd)
lines = got + rest
check(all(l.count(b"\n") == 1 and l.endswith(b"\n") for l in lines), "at most one line per read",
      lines)
check_eq(b"".join(lines), b"".join(replies).replace(b"\r", b"\n"), "all replies, every CR as LF")
# The terminal echoed every reply back: logged as ignored, never taken as a command.
check_eq([t for _, _, t in log_commands()], [c_escape(c) for c in commands],
         "log: exactly the commands sent, from AT to CR")
ignored = "".join(l.split(" ", 4)[4] for l in log_events("ignored"))
check_eq(ignored, c_escape(cooked_echo(b"".join(replies))), "log: the echo of every reply, ignored")
check_eq(len(log_events("out reply")), 4, "the echo gets no answer")

# A daemon that makes the terminal raw gets the replies byte for byte, and the settings stay.
fd = dev_open()
make_raw(fd)
got = [transact(fd, c) for c in commands]
os.close(fd)
check_eq(got, replies, "made raw: the replies exactly")
log = log_lines()
raw = [i for i, l in enumerate(log) if " terminal raw " in l]
first = next(i for i, l in enumerate(log) if i > raw[0] and not l.startswith("#")) if raw else -1
check(len(raw) == 1 and log[first].endswith(c_escape(commands[0]))
      and log[raw[0]].endswith("iflag=0x0 oflag=0x4 cflag=0xcbd lflag=0xa30 min=1 time=0"),
      "log: the raw settings, seen before the first command after them", log[raw[0]:first + 1])
check_eq(poll(commands[1:]), replies[1:], "raw settings stay across close and open")
ignored_before = len(log_events("ignored"))

# After a hangup the new pty is cooked again.
fd = dev_open()
os.write(fd, b"AT+HUP\r")
check_eq(read_once(fd, 3.0), b"", "hangup: an open fd reads EOF")
os.close(fd)
check(wait_log_event("return"), "hangup: the device returns")
check_eq(terminal_of(), USB_SERIAL_COOKED, "the returned pty is cooked again")
check_eq(log_events("terminal")[-1].split(" ", 2)[2], cooked_log, "log: cooked again")
fd = dev_open()
make_raw(fd)
check_eq([transact(fd, c) for c in commands], replies, "made raw again: the replies exactly")
os.close(fd)
check_eq(len(log_events("ignored")), ignored_before, "nothing echoed while raw")
EOF
    stop_sim
}

# An echo loop: the modem echoes each command (ATE1) and the terminal echoes that back.
scenario storm <<'EOF'
terminal cooked
echo on
when AT ok
when * error
EOF
start_sim storm "$work/storm.scn" && {
    py <<'EOF'
before = cpu_seconds(SIM_PID)
fd = dev_open()
os.write(fd, b"AT\r")
check(wait_log_event("echo storm"), "echo loop: cut off")
time.sleep(1.0)
used = cpu_seconds(SIM_PID) - before
n = len(log_commands())
check(n == 33, "echo loop: 32 commands answered, then none", n)
check(used < 0.3, "echo loop: CPU time small", f"{used:.2f} s")
time.sleep(0.5)
check_eq(len(log_commands()), n, "echo loop: over, the log stays still")
os.close(fd)
fd = dev_open()
make_raw(fd)
check_eq(transact(fd, b"AT\r"), b"AT\r" + OK, "next open, made raw: answered as usual")
os.close(fd)
EOF
    stop_sim
}

# ---- schedules: counts of commands and opens, repeat, unsolicited output -----------------------

scenario schedule <<'EOF'
repeat on
when AT ok
phase a commands=2
  when AT+WHO reply A
phase b commands=1
  when AT+WHO reply B
phase c opens=2
  when AT+WHO reply C
  urc every=400 "\r\n^RSSI: 20\r\n"
EOF
start_sim schedule "$work/schedule.scn" && {
    py <<'EOF'
fd = dev_open()
got = [transact(fd, b"AT+WHO\r") for _ in range(3)]
check_eq(got, [framed(b"A"), framed(b"A"), framed(b"B")], "commands=N phases in order")
check_eq(transact(fd, b"AT+WHO\r", timeout=0.5), framed(b"C"), "phase c begins")
time.sleep(0.5)
urc = read_once(fd, 1.0)
rssi = b"\r\n^RSSI: 20\r\n"
check(urc is not None and len(urc) > 0 and urc == rssi * (len(urc) // len(rssi)),
      "urc: unsolicited lines arrive between replies", urc)
os.close(fd)  # first close in phase c
time.sleep(0.7)  # urcs fall due while closed: they must not pile up for the next open
fd = dev_open()
early = read_once(fd, 0)
check(early in (None, rssi), "urc: none kept while nobody had the device open",
      early)
os.close(fd)  # second close ends phase c; repeat starts over with a
check_eq(poll([b"AT+WHO\r"])[0], framed(b"A"), "repeat: the schedule starts over")
check(len(log_events("phase a round 2")) == 1, "log: the new round is an event")
EOF
    stop_sim
}

# ---- a huge reply --------------------------------------------------------------------------------

scenario huge <<'EOF'
when AT+BIG raw "\r\n^BIG: " "0123456789"*7000 "\r\n\r\nOK\r\n"
when AT ok
EOF
start_sim huge "$work/huge.scn" && {
    py <<'EOF'
want = b"\r\n^BIG: " + b"0123456789" * 7000 + b"\r\n\r\nOK\r\n"
fd = dev_open()
first = transact(fd, b"AT+BIG\r")
check(first is not None and 0 < len(first) < len(want), "huge reply: one read gets part of it",
      None if first is None else len(first))
rest = read_until(fd, len(want) - len(first or b""), 10.0)
check_eq((first or b"") + rest, want, "huge reply: all 70 KB arrive in order")
os.close(fd)
# A huge reply left half read is dropped, not served to the next open.
fd = dev_open()
os.write(fd, b"AT+BIG\r")
time.sleep(0.2)
os.close(fd)
check_eq(poll([b"AT\r"])[0], OK, "huge reply left unread does not reach the next open")
EOF
    stop_sim
}

# ---- shipped scenarios: silent, slow, flaky ------------------------------------------------------

start_sim silent "$here/scenarios/silent.scn" && {
    py <<'EOF'
fd = dev_open()
got = [transact(fd, c, timeout=0.3) for c in (b"AT^CURC=1\r", b"AT+CGREG?\r", b"AT^HCSQ?\r")]
check_eq(got, [None, None, None], "silent: opens, never answers")
os.close(fd)
check_eq(len(log_commands()), 3, "silent: commands still logged")
EOF
    stop_sim
}

start_sim slow "$here/scenarios/slow.scn" && {
    py <<'EOF'
fd = dev_open()
os.write(fd, b"AT+CGREG?\r")
check_eq(read_once(fd, 1.0), None, "slow: no reply within a second")
check_eq(read_once(fd, 5.0), framed(b'+CGREG: 2,1,"1A2B","0C3D4E5F",7'), "slow: reply comes later")
os.close(fd)
EOF
    stop_sim
}

start_sim flaky "$here/scenarios/flaky.scn" && {
    py <<'EOF'
poll_cmds = [b"AT+CGREG?\r", b"AT^HFREQINFO?\r", b"AT^HCSQ?\r"]
normal = [framed(b'+CGREG: 2,1,"1A2B","0C3D4E5F",7'),
          framed(b"^HFREQINFO: 1,6,3,12,18,20,52,17,10"), framed(b'^HCSQ: "LTE",45,38,12,22')]
polls = [poll(poll_cmds) for _ in range(6)]
check_eq(polls[:5], [normal] * 5, "flaky: starts with 5 normal polls")
rssi = b"\r\n^RSSI: 20\r\n"
chatty = [r.replace(rssi, b"") for r in polls[5]]
check_eq(chatty, normal[:2] + [b"\r\n^MODE: 17,8\r\n" + normal[2]],
         "flaky: then an unsolicited line glued before an answer")
check(rssi in b"".join(polls[5]), "flaky: and unsolicited lines between answers", polls[5])
check(wait_log_event("phase chatty"), "flaky: its phases advance with polls")
EOF
    stop_sim
}

# ---- nobody has the device open: no busy loop, session tracking intact ------------------------

start_sim idle "$here/scenarios/normal.scn" && {
    py <<'EOF'
for _ in range(20):  # quick opens and closes, the test build's pace
    os.close(dev_open())
check(wait_log_event("close", 20, 2.0), "20 quick opens and closes all seen",
      len(log_events("close")))
before = cpu_seconds(SIM_PID)
time.sleep(3.0)
used = cpu_seconds(SIM_PID) - before
check(used < 0.3, "idle with the device closed: CPU time small (no busy loop)", f"{used:.2f} s in 3 s")
check_eq(poll([b"AT\r"])[0], OK, "still answers after idling")
EOF
    stop_sim
}

passed=$(grep -c '^ok ' "$results")
failed=$(grep -c '^FAIL ' "$results")
echo "$passed passed, $failed failed (${SECONDS}s)"
[[ $failed -eq 0 && $passed -gt 0 ]]
