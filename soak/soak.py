#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Soak run of cell_poller against modem_sim with injected faults.

Run through soak/soak.sh or the test soak_short, which build the pieces.
This program writes a schedule of polls as a modem_sim scenario (ordinary
replies mixed with the faults below), runs the short-pause daemon in debug
mode with its trace on a pseudo-terminal, runs soak_reader on the report the
whole time, and removes and restores the report's directory now and then.
Twice it starts a second instance in the same run directory, which must wait
for the lock: the first time it is stopped while it waits, the second time
the first is killed and it takes over. --terminal cooked gives the modem a
USB serial port's cooked terminal, for a daemon built with
CELL_POLLER_MODEM_RAW. It checks throughout and at the end:

  - the daemon and modem_sim live; no cycle takes longer than the watchdog,
    the suspension and the late replies allow;
  - each instance's open descriptors and resident memory stay flat;
  - every poll in the trace is a poll modem_sim saw, and each poll of a phase
    whose outcome is known gave exactly the values that phase served;
  - modem_sim saw one poll's commands per open (never two pollers), and on a
    cooked terminal none before the daemon made it raw;
  - a second instance, while the first holds the lock, prints exactly
    "waiting for <lock>, held by process <pid>", holds nothing but the lock
    file and polls nothing; after the first is killed it polls within a
    cycle, and the checks below follow its own counter from 0;
  - timeouts happen exactly where the modem was silent;
  - after each cycle's write the report holds that cycle's counter (or is
    missing, while its directory is), so the counter rises by one per cycle
    and jumps only across the cycles whose write had no directory;
  - at most one <report>.tmp exists at any time, none survives a write, and
    none is left at the end;
  - the reader never got an empty, partial or ill-formed copy, and saw the
    counter go back exactly once per takeover;
  - no instance wrote anything on stderr.

It ends with a summary of figures (also written as soak-summary.txt and
soak-summary.json in the run directory) and exits 1 if any check failed.

What it knows of the daemon (the copy's paths, the fields, the commands, the
report's template, the trace's lines) it reads from --facts, which the build
writes from the daemon's own headers and code (soak_facts.cpp). What is here
is what only a soak can say: the schedule and the replies it serves, its own
faults, the second instance and the checks of the long run. Odd replies
reach modem_sim byte for byte through files, so nothing here quotes bytes
for a scenario.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

READ_CHECK_DELAY = 0.05   # after a cycle's trace, when its write is surely done
READ_CHECK_PATIENCE = 0.6  # how long a slow write is waited for
SAMPLE_PERIOD = 0.2

# Share of polls given to each kind of phase. Silence costs 6 s a poll and a
# late reply 1.5 s; an ordinary poll about 0.3 s.
WEIGHTS = {
    "ordinary": 44, "late": 6, "silence": 3, "garbage": 6, "oversized": 4,
    "split": 7, "unsolicited": 6, "hangup": 3, "echo": 4, "errors": 5,
    "unknown_signal": 3, "nul_bytes": 3,
}
# Besides these, the soak itself removes the report's directory for 1 to 3
# cycles about every 70 cycles, always in the middle of a poll.

# Replies that no "reply" line can carry go to modem_sim byte for byte in
# files of this directory of the run directory, so that the soak never
# quotes bytes for a scenario.
REPLY_DIR = "replies"


class Facts:
    """What the soak knows of the copy of the daemon it drives, as the build
    writes it from the daemon's own headers and code (soak_facts.cpp): the
    copy's paths, the fields, the commands, the report's template and the
    trace's lines."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            facts = json.load(f)
        self.device = facts["device"]
        self.report = facts["report"]
        self.temp_suffix = facts["report_temp_suffix"]
        self.lock = facts["lock"]
        # The longest a cycle may take: one that times out (the pause, the
        # watchdog, the suspension), doubled for the late replies and a busy
        # machine.
        self.longest_cycle = 2.0 * (facts["pause_seconds"] + facts["watchdog_seconds"]
                                    + facts["suspend_seconds"])
        if (any(os.path.isabs(p) for p in (self.device, self.report, self.lock))
                or not os.path.dirname(self.report)):
            sys.exit("soak: %s is no copy for a run directory: its device, report and lock "
                     "must be relative, the report in a directory of its own" % path)
        self.fields = tuple(facts["fields"])
        self.commands = dict(facts["commands"])   # name -> bytes, in the order a poll sends them
        self.poll = tuple(self.commands.values())
        names = "|".join(re.escape("{%s}" % f) for f in self.fields)
        # One cycle's trace: its lines that carry values, each as a pattern
        # and the fields it gives.
        self.trace_lines = []
        for text in facts["trace"].split("\n"):
            parts = re.split("(%s)" % names, text)
            if len(parts) > 1:
                self.trace_lines.append((
                    re.compile("".join(re.escape(p) if i % 2 == 0 else "(.*?)"
                                       for i, p in enumerate(parts)) + "$", re.S),
                    [p[1:-1] for p in parts[1::2]]))
        if sorted(f for _, line in self.trace_lines for f in line) != sorted(self.fields):
            sys.exit("soak: %s: the trace does not give each field once" % path)
        self.open_failed = re.compile(
            re.escape(facts["open_failed"].rstrip("\n"))
            .replace(re.escape("{device}"), re.escape(self.device))
            .replace(re.escape("{errno}"), r"\d+") + "$")
        self.report_doc = re.compile(b"".join(
            {b"%s": b".*?", b"%d": rb"(-?\d+)"}.get(p, re.escape(p))
            for p in re.split(b"(%[sd])", facts["report_template"].encode("latin-1"))) + rb"\Z",
            re.S)

    def counter(self, doc):
        """The counter of a whole report document, None for any other bytes."""
        m = self.report_doc.match(doc)
        return int(m.group(1)) if m else None

    @staticmethod
    def pattern(command):
        """The command as a scenario's rule names it: modem_sim drops the CR."""
        return command.rstrip("\r")


class Served:
    """The values one phase's ordinary answers carry, by the query that
    fetches them (as a scenario's rule names it)."""

    def __init__(self, rng, index, facts):
        self.lac = "%04X" % (index & 0xFFFF)
        self.cell = "%08X" % rng.randrange(1 << 28)
        self.freq = [str(rng.randrange(1, 70)), str(rng.randrange(0, 70000)),
                     str(rng.randrange(1000, 40000)), str(rng.choice((14, 30, 50, 100, 150, 200))),
                     str(rng.randrange(0, 70000)), str(rng.randrange(1000, 40000)),
                     str(rng.choice((14, 30, 50, 100, 150, 200)))]
        self.signal = rng.randrange(0, 100)
        self.fields = len(facts.fields)
        reg, freq, sig = (facts.pattern(facts.commands[n])
                          for n in ("registration", "frequency", "signal"))
        self.replies = {
            reg: '+CGREG: 2,1,"%s","%s",7' % (self.lac, self.cell),
            freq: "^HFREQINFO: 1,6," + ",".join(self.freq),
            sig: '^HCSQ: "LTE",%d,40,150,25' % self.signal,
        }
        # The record takes each reply's values in the order the poll asks.
        self.gives = {reg: [self.lac, self.cell], freq: self.freq, sig: [str(self.signal - 121)]}

    def reply(self, cmd):
        return self.replies[cmd]

    def rules(self, skip=()):
        return ["  when %s reply %s" % (c, r) for c, r in self.replies.items() if c not in skip]

    def values(self, unanswered=()):
        """The record after a poll, empty where a query got no usable reply."""
        out = [v for c, vs in self.gives.items() for v in ([""] * len(vs) if c in unanswered
                                                            else vs)]
        assert len(out) == self.fields, "the served values do not fill the record"
        return out


def make_schedule(polls, rng, facts, terminal="raw"):
    """Scenario text, the reply files ({name in REPLY_DIR: bytes}) and the
    phases: (name, kind, polls, expected values or None).

    Every kind comes once early on, so that a short run meets them all; the
    rest are drawn by weight. Each phase counts polls (opens=N). A cooked
    terminal comes back cooked after each hang-up.
    """
    lines = [
        "# Generated by soak/soak.py; one phase per stretch of polls.",
        "repeat off",
        "terminal %s" % terminal,
        "when %s ok" % facts.pattern(facts.poll[0]),
        "when * error",
    ]
    files = {}
    phases = []
    kinds = list(WEIGHTS)
    order = ["ordinary"] + [k for k in kinds if k != "ordinary"]
    queries = tuple(facts.pattern(c) for c in facts.poll[1:])
    freq, sig = (facts.pattern(facts.commands[n]) for n in ("frequency", "signal"))
    total = 0
    index = 0
    while total < polls:
        if index < len(order):
            kind = order[index]
        else:
            kind = rng.choices(kinds, weights=[WEIGHTS[k] for k in kinds])[0]
        served = Served(rng, index, facts)
        n = rng.randrange(1, 5) if kind == "ordinary" else 1
        n = min(n, polls - total)
        name = "p%05d-%s" % (index, kind)

        def raw(data, name=name):
            files[name + ".bin"] = data
            return "file %s/%s.bin" % (REPLY_DIR, name)

        expected = None
        body = []
        cmd = rng.choice(queries)
        if kind == "ordinary":
            body += served.rules()
            expected = served.values()
        elif kind == "late":
            body += served.rules(skip=(cmd,))
            body.append("  when %s delay=1500 reply %s" % (cmd, served.reply(cmd)))
            expected = served.values()
        elif kind == "silence":
            body += served.rules(skip=(cmd,))
            body.append("  when %s silent" % cmd)
            expected = [""] * len(facts.fields)
        elif kind == "garbage":
            body += served.rules(skip=(cmd,))
            junk = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 400)))
            if rng.random() < 0.5:  # a tag with junk after it, and no line end
                junk = served.reply(cmd).encode()[: rng.randrange(1, 30)] + junk
            body.append("  when %s %s" % (cmd, raw(junk)))
        elif kind == "oversized":
            body += served.rules(skip=(cmd,))
            tag = served.reply(cmd).split(" ")[0].encode()
            size = rng.choice((8200, 20000, 70000))
            body.append("  when %s %s" % (
                cmd, raw(b"\r\n" + tag + b" " + b"1," * (size // 2) + b"\r\n\r\nOK\r\n")))
        elif kind == "split":
            body += served.rules(skip=(cmd,))
            cut = rng.randrange(1, len(served.reply(cmd)) + 4)
            body.append("  when %s split=%d gap=%d reply %s" % (
                cmd, cut, rng.randrange(20, 400), served.reply(cmd)))
        elif kind == "unsolicited":
            body += served.rules(skip=(cmd,))
            # A fixed text in the scenario's own quoting (modem_sim(1)).
            body.append('  urc every=%d "\\r\\n^RSSI: 20\\r\\n"' % rng.randrange(30, 200))
            body.append("  when %s %s" % (cmd, raw(
                b"\r\n^MODE: 17,8\r\n" + b"\r\n" + served.reply(cmd).encode() + b"\r\n\r\nOK\r\n")))
            expected = served.values()
        elif kind == "hangup":
            body += served.rules(skip=(cmd,))
            body.append("  when %s hangup %d" % (cmd, rng.randrange(20, 1500)))
        elif kind == "echo":
            body.append("  echo on")
            body += served.rules()
            expected = served.values()
        elif kind == "errors":
            body += served.rules(skip=(freq, sig))
            body.append("  when %s error" % freq)
            body.append('  when %s reply ^HCSQ: "NOSERVICE"' % sig)
            expected = served.values(unanswered=(freq, sig))
        elif kind == "unknown_signal":
            body += served.rules(skip=(sig,))
            body.append('  when %s reply ^HCSQ: "LTE",255,255,255,255' % sig)
            expected = served.values(unanswered=(sig,))
        elif kind == "nul_bytes":
            body += served.rules(skip=(cmd,))
            text = ("\r\n" + served.reply(cmd) + "\r\n\r\nOK\r\n").encode()
            at = rng.randrange(2, len(text))
            body.append("  when %s %s" % (cmd, raw(text[:at] + b"\0" + text[at:])))
        lines.append("phase %s opens=%d" % (name, n))
        lines += body
        phases.append((name, kind, n, expected))
        total += n
        index += 1
    # After the schedule: ordinary answers until the run stops.
    tail = Served(rng, index, facts)
    lines.append("phase p%05d-tail" % index)
    lines += tail.rules()
    phases.append(("p%05d-tail" % index, "tail", 0, tail.values()))
    return "\n".join(lines) + "\n", files, phases


class Trace(threading.Thread):
    """Reads the daemon's debug trace from the pty and cuts it into cycles."""

    def __init__(self, master, facts):
        super().__init__(daemon=True)
        self.master = master
        self.facts = facts
        self.lock = threading.Lock()
        self.cycles = []         # dicts: t, open_failed, values, suspended
        self.pending_failed = False
        self.current = None
        self.stray = []           # lines that fit no cycle
        self.waiting = []         # "waiting for <lock>, held by process <pid>"
        self.raw_bytes = 0
        self.head = b""           # the first bytes as sent

    def run(self):
        buf = b""
        while True:
            try:
                data = os.read(self.master, 1 << 16)
            except OSError:
                break
            if not data:
                break
            self.raw_bytes += len(data)
            if len(self.head) < 4096:
                self.head += data[:4096 - len(self.head)]
            buf += data
            *lines, buf = buf.split(b"\n")
            now = time.monotonic()
            for line in lines:
                self.line(line.decode("latin-1").rstrip("\r"), now)

    def line(self, line, now):
        # The cycle's lines in their order; "suspended" and "resumed" are
        # printed around a timeout's pause by the daemon's loop (src/main.cpp).
        lines = self.facts.trace_lines
        at = 0 if self.current is None else self.current["next"]
        m = lines[at][0].match(line)
        if m is None and at:      # a cycle cut short, and the next begins
            at = 0
            m = lines[0][0].match(line)
        if m:
            if at == 0:
                self.current = {"open_failed": self.pending_failed, "suspended": False,
                                "fields": {}, "t": None, "next": 0}
                self.pending_failed = False
            c = self.current
            c["fields"].update(zip(lines[at][1], m.groups()))
            c["next"] = at + 1
            if c["next"] == len(lines):
                c["t"] = now
                c["values"] = [c["fields"].get(f) for f in self.facts.fields]
                del c["fields"], c["next"]
                with self.lock:
                    self.cycles.append(c)
                self.current = None
        elif self.facts.open_failed.match(line):
            self.pending_failed = True
        elif line == "suspended":
            with self.lock:
                if self.cycles:
                    self.cycles[-1]["suspended"] = True
        elif line.startswith("waiting for ") and self.current is None:
            self.waiting.append(line)
        elif line in ("", "resumed"):
            pass
        elif self.current is None:
            self.stray.append(line)

    def count(self):
        with self.lock:
            return len(self.cycles)

    def get(self, k):
        with self.lock:
            return self.cycles[k] if k < len(self.cycles) else None


def proc_figures(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    rss = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, rss


def fd_targets(pid):
    """What the process's descriptors from 3 up point to."""
    out = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        if int(fd) >= 3:
            try:
                out.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except FileNotFoundError:
                pass
    return out


def read_counter(path, facts):
    """The report's counter, None when the file is missing, 'bad' when it is
    no whole document."""
    try:
        with open(path, "rb") as f:
            doc = f.read()
    except FileNotFoundError:
        return None
    counter = facts.counter(doc)
    return "bad" if counter is None else counter


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cycles", type=int, default=1000, help="polls in the schedule")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--modem-sim", required=True)
    ap.add_argument("--reader", required=True)
    ap.add_argument("--facts", required=True,
                    help="what the build wrote of that copy of the daemon (its <copy>.soak.json)")
    ap.add_argument("--run-dir", help="default: a new directory under /tmp; a previous soak's "
                    "run directory is emptied first")
    ap.add_argument("--terminal", choices=("raw", "cooked"), default="raw",
                    help="the modem's terminal settings: raw, or a USB serial port's cooked "
                         "defaults, which only a daemon built with CELL_POLLER_MODEM_RAW reads")
    ap.add_argument("--max-minutes", type=float, default=None,
                    help="give up (and fail) after this long; default 1 minute per 25 polls + 5")
    ap.add_argument("--rss-slack-kib", type=int, default=16,
                    help="growth of resident memory from the first half to the second that "
                         "still counts as flat (default 16 KiB, four pages)")
    ap.add_argument("--sanitized", action="store_true",
                    help="the daemon is a sanitizer build: its memory is the sanitizer's, "
                         "reported but not judged")
    args = ap.parse_args()
    for tool in ("daemon", "modem_sim", "reader"):
        setattr(args, tool, os.path.abspath(getattr(args, tool)))
    return args


class Checks:
    """Every verdict of the run: the checks made while it goes and those made
    on what it left. fail() records a failure and prints the first 50."""

    def __init__(self, soak):
        self.soak = soak
        self.failures = []
        self.samples = []              # (t, instance, fds, rss, tmp present)
        self.tmp_seen = {}             # inode -> (first t, cycles done then)
        self.tmp_stale = 0
        self.counter_checks = {"exact": 0, "missing_as_expected": 0, "skipped": 0}
        self.figures = {}
        self.waiters_failed = set()

    def fail(self, msg):
        if len(self.failures) < 50:
            print("soak: FAIL: " + msg, file=sys.stderr, flush=True)
        self.failures.append(msg)

    # While the soak runs.

    def sample(self, now, done):
        """Descriptors, memory, temporary files; False when the daemon is gone."""
        s = self.soak
        try:
            fds, rss = proc_figures(s.current.pid)
        except (FileNotFoundError, ProcessLookupError):
            return False
        try:
            st = os.lstat(s.temp)
            tmp = True
            first = self.tmp_seen.setdefault(st.st_ino, (now, done))
            if done - first[1] >= 2 and now - first[0] > 1.0:
                self.tmp_stale += 1
                self.fail("%s survived %d cycles" % (s.temp, done - first[1]))
        except FileNotFoundError:
            tmp = False
        if s.report_dir.present:
            try:
                extra = set(os.listdir(s.var)) - {os.path.basename(s.report),
                                                  os.path.basename(s.temp)}
            except FileNotFoundError:
                extra = set()
            if extra:
                self.fail("unexpected files beside the report: %s" % sorted(extra))
        self.samples.append((now - s.started, s.current.name, fds, rss, tmp))
        return True

    def counter(self, inst, k, reading, between_polls):
        """The report read after cycle k's write: (directory state, counter)."""
        if reading is None or not between_polls:
            self.counter_checks["skipped"] += 1
        elif reading[0] == "missing":
            if reading[1] is None:
                self.counter_checks["missing_as_expected"] += 1
            else:
                self.fail("%s cycle %d: report present while its directory was removed" % (
                    inst.name, k))
        elif reading[1] == k:
            self.counter_checks["exact"] += 1
        else:
            self.fail("%s cycle %d: the report holds counter %r" % (inst.name, k, reading[1]))

    def waiting(self, second, holder, whole):
        """A second instance while the lock is held: it holds nothing but its
        standard streams and the lock file (whole: by now it has opened it),
        has printed exactly the one line and polled nothing. Its first
        failure is reported, not the same again at every sample."""
        if second.name in self.waiters_failed:
            return
        failures = len(self.failures)
        lock = os.path.realpath(os.path.join(self.soak.run, self.soak.facts.lock))
        try:
            held = fd_targets(second.pid)
        except FileNotFoundError:
            self.fail("%s ended while it waited" % second.name)
            return
        if not held <= {lock} or (whole and held != {lock}):
            self.fail("%s, waiting, holds %s; only the lock file %s is its own" % (
                second.name, sorted(held), lock))
        if whole:
            # Printed by the lock's wait (src/instance_lock.cpp), judged byte for byte.
            line = ("waiting for %s, held by process %d\n" % (self.soak.facts.lock, holder.pid))
            if second.trace.head != line.encode():
                self.fail("%s printed %r, not %r" % (second.name, second.trace.head, line))
        if second.trace.count():
            self.fail("%s polled while %s held the lock" % (second.name, holder.name))
        if len(self.failures) > failures:
            self.waiters_failed.add(second.name)

    # After the run.

    def polls(self, pollers, killed_opens, shared):
        """The trace against modem_sim's log: which phase each poll fell in.
        The poll that a kill cut short left no trace: its open is skipped
        unless the successor's first poll shared it, and the instances before
        it must account for every open before it."""
        kind_of = {p[0]: p for p in self.soak.phases}
        opens_phase = []
        phase_now = None
        with open(self.soak.log_path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                m = re.match(r"# [\d.]+ phase (\S+) round \d+", line)
                if m:
                    phase_now = m.group(1)
                elif re.match(r"# [\d.]+ open \d+", line):
                    opens_phase.append(phase_now)
        skipped = [n for n in killed_opens if n not in shared]
        polls = []
        for j, inst in enumerate(pollers):
            if j:
                n = killed_opens[j - 1]
                if len(polls) != n - 1 - sum(1 for m in skipped if m < n):
                    self.fail("%d polls before the kill of %s, but it was killed in open %d" % (
                        len(polls), pollers[j - 1].name, n))
            polls += [c for c in inst.trace.cycles if not c["open_failed"]]
        opens_phase = [p for i, p in enumerate(opens_phase, 1) if i not in skipped]
        if not (len(opens_phase) - 1 <= len(polls) <= len(opens_phase)):
            self.fail("%d polls in the trace but modem_sim saw %d opens (less %d cut short)" % (
                len(polls), len(opens_phase) + len(skipped), len(skipped)))
        faults = {}
        value_checks = 0
        for i, c in enumerate(polls[:len(opens_phase)]):
            name = opens_phase[i]
            _, kind, _, expected = kind_of.get(name, (name, "unknown", 0, None))
            faults[kind] = faults.get(kind, 0) + 1
            if c["suspended"] != (kind == "silence"):
                self.fail("poll %d (%s): %s" % (
                    i, name, "timed out" if c["suspended"] else "did not time out"))
            if expected is not None:
                value_checks += 1
                if c["values"] != expected:
                    self.fail("poll %d (%s): values %s, expected %s" % (
                        i, name, c["values"], expected))
        faults["dir_removed (by the soak)"] = self.soak.report_dir.removals
        cycles = [c for inst in pollers for c in inst.trace.cycles]
        self.figures.update({
            "cycles": len(cycles),
            "polls": len(polls),
            "open_failures": len(cycles) - len(polls),
            "timeouts": sum(1 for c in cycles if c["suspended"]),
            "polls_by_kind": dict(sorted(faults.items())),
            "polls_with_values_checked": value_checks,
        })

    def one_poll(self, commands):
        """A poll's commands: in order, each once, the first only after a
        timeout or at the start; cut short by a timeout, a hang-up or a kill."""
        poll = list(self.soak.facts.poll)
        seq = commands if commands[:1] == poll[:1] else poll[:1] + commands
        return seq == poll[:len(seq)]

    def commands(self, cooked, killed_opens):
        """One poller at a time: between an open of the device and the next
        the commands are one poll's (a command written just before a close
        may be logged after it). On a cooked terminal, none arrives before
        the daemon has made it raw. A killed process's lock goes with its
        lower descriptor, before the device's is closed, so its successor may
        open the device while it still counts as open: modem_sim then logs
        one open for the poll cut short and the successor's first, which
        starts with the first command. Gives the killed opens so shared."""
        spans = {}              # open number -> its commands
        current = None
        failed_cooked = None    # the open already found on a cooked terminal
        raw = not cooked
        with open(self.soak.log_path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                ev = re.match(r"# [\d.]+ (open (\d+)|terminal (\w+))", line)
                if ev:
                    if ev.group(2):
                        current = int(ev.group(2))
                        spans[current] = []
                    else:
                        raw = ev.group(3) == "raw"
                    continue
                if line.startswith("#"):
                    continue
                if cooked and not raw and failed_cooked != current:
                    failed_cooked = current
                    self.fail("open %s: a command on a cooked terminal: %r" % (current, line))
                if current is None:
                    self.fail("a command before the first open: %r" % line)
                    continue
                # The command's bytes: modem_sim C-escapes them in its log
                # (modem_sim(1), LOG FORMAT), as Python's unicode_escape reads.
                text = line.split(" ", 2)[2]
                spans[current].append(text.encode("latin-1").decode("unicode_escape"))
        shared = set()
        for n, commands in spans.items():
            polls = [commands]
            if n in killed_opens:
                cut = max((i for i, c in enumerate(commands) if c == self.soak.facts.poll[0]),
                          default=0)
                if cut:
                    shared.add(n)
                    polls = [commands[:cut], commands[cut:]]
            if not all(self.one_poll(p) for p in polls):
                self.fail("open %d: commands %s are no one poll's" % (n, commands[:8]))
        self.figures["opens_with_commands_checked"] = len(spans)
        return shared

    def final_counter(self, final_counter, cycles, stop_reason):
        if final_counter is not None and final_counter != "bad" and cycles:
            if final_counter not in (len(cycles) - 1, len(cycles) - 2):
                self.fail("final counter %s after %d cycles" % (final_counter, len(cycles)))
        elif stop_reason == "schedule finished":
            self.fail("no readable report at the end (%r)" % (final_counter,))

    def reader(self, stats_path, reader_rc, takeovers):
        """No bad copy; the counter went back exactly once per takeover, when
        the new instance's count began at 0."""
        stats = {}
        if os.path.exists(stats_path):
            with open(stats_path) as f:
                for line in f:
                    k, v = line.split()
                    stats[k] = int(v)
        else:
            self.fail("soak_reader wrote no figures")
        if reader_rc != 0 or stats.get("bad", 1) != 0:
            self.fail("the reader saw %s bad copies (kept in %s/bad)" % (
                stats.get("bad"), self.soak.run))
        if stats.get("restarts") != takeovers:
            self.fail("the reader saw the counter start again %s times, in %d takeovers" % (
                stats.get("restarts"), takeovers))
        return stats

    def daemon_output(self, instances):
        """Nothing on stderr; every trace line fits a cycle; only a second
        instance waited for the lock."""
        err = 0
        for inst in instances:
            size = os.path.getsize(inst.err_path)
            err += size
            if size:
                self.fail("%s wrote %d bytes on stderr (%s)" % (inst.name, size, inst.err_path))
            if inst.trace.stray:
                self.fail("%s: %d trace lines fit no cycle, first %r" % (
                    inst.name, len(inst.trace.stray), inst.trace.stray[0]))
            if inst.trace.waiting and inst is instances[0]:
                self.fail("%s waited: %r" % (inst.name, inst.trace.waiting))
        return err

    def flat(self, rss_slack_kib):
        """Per instance: descriptors within 2 of their minimum; memory flat
        from the first half of its run to the second."""
        growths = {}
        for name in dict.fromkeys(s[1] for s in self.samples):
            mine = [s for s in self.samples if s[1] == name]
            fd_values = [s[2] for s in mine]
            rss_values = [s[3] for s in mine if s[3] is not None]
            if max(fd_values) - min(fd_values) > 2:
                self.fail("%s: open descriptors ranged %d..%d" % (
                    name, min(fd_values), max(fd_values)))
            # Memory is flat when the second half of the run never needs more
            # than the first half did, give or take a few pages: the static
            # buffers are touched early by the oversized replies, and nothing
            # else grows. Per instance: two processes of the one binary were
            # seen to differ by a dozen pages from the start.
            half = len(rss_values) // 2
            growth = max(rss_values[half:]) - max(rss_values[:half]) if half else 0
            growths[name] = growth
            if rss_slack_kib is not None and growth > rss_slack_kib:
                self.fail("%s: resident memory grew: first half max %d KiB, second half max "
                          "%d KiB" % (name, max(rss_values[:half]), max(rss_values[half:])))
        fd_values = [s[2] for s in self.samples]
        rss_values = [s[3] for s in self.samples if s[3] is not None]
        tmp_share = sum(1 for s in self.samples if s[4]) / len(self.samples) if self.samples else 0
        self.figures.update({
            "fds": [min(fd_values), max(fd_values)] if fd_values else None,
            "rss_kib": [min(rss_values), max(rss_values)] if rss_values else None,
            "rss_growth_kib": growths,
            "tmp_seen_in_samples": "%.2f%%" % (100 * tmp_share),
            "tmp_stale": self.tmp_stale,
        })


class ReportDir:
    """The report's directory, which the soak removes and restores in the
    middle of a poll: 1 to 3 cycles about every 70 cycles."""

    def __init__(self, path, rng, started):
        self.path = path
        self.rng = rng
        self.events = [(started - 1, True)]   # (time, present)
        self.present = True
        self.removals = 0
        self.cycles_missing = 0
        self.next_removal = 0
        self.restore_at_cycle = None

    def state_since(self, t):
        """Whether the directory was there from just before t until now; None
        when it came or went in that time, so that a write cannot be judged."""
        state = True
        for when, present in self.events:
            if when > t - 0.05:
                return None
            state = present
        return state

    def step(self, done):
        """Called in the middle of a poll, after cycle done - 1."""
        if self.present and self.restore_at_cycle is None and done >= self.next_removal \
                and done > 5:
            # The daemon may make its temporary file in it meanwhile: try again.
            for attempt in range(20):
                try:
                    shutil.rmtree(self.path)
                    break
                except OSError:
                    if attempt == 19:
                        raise
                    time.sleep(0.01)
            self.present = False
            self.events.append((time.monotonic(), False))
            self.removals += 1
            missing_for = self.rng.randrange(1, 4)
            self.restore_at_cycle = done + missing_for
            self.cycles_missing += missing_for
        elif not self.present and done >= self.restore_at_cycle:
            os.mkdir(self.path)
            self.present = True
            self.events.append((time.monotonic(), True))
            self.restore_at_cycle = None
            self.next_removal = done + int(self.rng.expovariate(1 / 60)) + 10


class CounterWatch:
    """One instance's report after each of its cycles' writes: read while the
    next poll runs, judged once the neighbours are known. Only a cycle between
    two polls is judged: after a burst of fast open failures the trace may lag
    behind the daemon, and before one the daemon may overtake the reading."""

    def __init__(self, inst, report, report_dir, checks):
        self.inst = inst
        self.trace = inst.trace
        self.report = report
        self.report_dir = report_dir
        self.checks = checks
        self.next_check = 0       # next cycle whose report is to be read
        self.next_judged = 0      # next cycle whose reading is to be judged
        self.readings = {}        # cycle -> None (not read) or (dir state, counter read)

    def step(self, now, done):
        trace = self.trace
        while self.next_check < done:
            k = self.next_check
            c = trace.get(k)
            if now < c["t"] + READ_CHECK_DELAY:
                break
            state = self.report_dir.state_since(c["t"])
            if trace.get(k + 1) is not None or state is None:
                self.readings[k] = None
                self.next_check += 1
                continue
            got = read_counter(self.report, self.checks.soak.facts)
            if state is False:
                self.readings[k] = ("missing", got)
            elif got != k and now < c["t"] + READ_CHECK_PATIENCE and (
                    got is None or got == "bad" or (isinstance(got, int) and got < k)):
                break  # the write may be late on a busy machine; look again
            else:
                self.readings[k] = ("present", got)
            self.next_check += 1
        while self.next_judged < self.next_check and self.next_judged + 1 < done:
            k = self.next_judged
            self.next_judged += 1
            between_polls = (k > 0 and not trace.get(k - 1)["open_failed"] and
                             not trace.get(k + 1)["open_failed"])
            self.checks.counter(self.inst, k, self.readings.pop(k), between_polls)

    def caught_up(self, done):
        return self.next_check == done

    def close(self):
        """The instance was killed: its last cycles have no judged neighbour."""
        self.checks.counter_checks["skipped"] += self.trace.count() - self.next_judged


class Instance:
    """One daemon process in debug mode, its trace on a pseudo-terminal in
    raw mode and its stderr in a file of the run directory."""

    def __init__(self, soak, name):
        self.name = name
        master, slave = os.openpty()
        tty.setraw(slave)
        self.err_path = os.path.join(soak.run, name + ".stderr")
        self.err = open(self.err_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([soak.args.daemon, "-d"], cwd=soak.run,
                                     stdin=subprocess.DEVNULL, stdout=slave, stderr=self.err,
                                     close_fds=True)
        self.pid = self.proc.pid
        os.close(slave)
        self.trace = Trace(master, soak.facts)
        self.trace.start()

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            os.kill(self.pid, signal.SIGCONT)
        rc = self.proc.wait(timeout=10)
        self.trace.join(timeout=2)
        self.err.close()
        return rc


# A second instance waits while the first polls this many times.
HOLD_POLLS = 3


class SecondInstance:
    """Twice in the run a second copy of the daemon is started in the same
    run directory while the first polls: it must wait for the lock, with
    exactly one line of debug output, holding nothing but the lock file.
    The first time it is stopped with SIGTERM while it waits; the second
    time the first is killed with SIGKILL in the middle of a poll, and the
    second must take over, with a cycle within the longest a cycle takes. Its counter
    starts again at 0: the reader is told to expect one step back, and the
    counter checks follow the new instance."""

    def __init__(self, soak, checks, polls):
        self.soak = soak
        self.checks = checks
        first = max(4, polls // 4)
        self.plan = [(first, "stop it"), (max(first + HOLD_POLLS + 3, polls * 55 // 100),
                                          "kill the first")]
        self.waiter = None
        self.since = None
        self.stopped = []         # return codes of the waiting ones stopped
        self.kill_time = None
        self.takeover_seconds = []

    def done(self):
        return not self.plan and self.waiter is None and self.kill_time is None

    def step(self, now, polls, mid_poll, sample):
        s = self.soak
        if self.kill_time is not None:
            if s.current.trace.count():
                self.takeover_seconds.append(
                    round(s.current.trace.get(0)["t"] - self.kill_time, 2))
                if self.takeover_seconds[-1] > s.facts.longest_cycle:
                    self.checks.fail("%s took %.1f s to take over" % (
                        s.current.name, self.takeover_seconds[-1]))
                self.kill_time = None
            elif now - self.kill_time > 3 * s.facts.longest_cycle:
                self.checks.fail("%s never took over" % s.current.name)
                self.kill_time = None
            return
        if self.waiter is None:
            if self.plan and polls >= self.plan[0][0]:
                self.waiter = Instance(s, "daemon%d" % (len(s.instances) + 1))
                s.instances.append(self.waiter)
                self.since = (now, polls)
            return
        ready = polls >= self.since[1] + HOLD_POLLS and now > self.since[0] + 1.0 and mid_poll
        if sample or ready:
            self.checks.waiting(self.waiter, s.current, ready)
        if not ready:
            return
        if self.plan.pop(0)[1] == "stop it":
            rc = self.waiter.end(signal.SIGTERM)
            self.stopped.append(rc)
            if rc != -signal.SIGTERM:
                self.checks.fail("%s, waiting, ended with %s on SIGTERM" % (self.waiter.name, rc))
        else:
            self.kill_time = s.take_over(self.waiter)
        self.waiter = None


class Soak:
    """The run: modem_sim on the schedule, the reader, the daemon; the live
    checks and the soak's own faults while it goes; the stop."""

    def __init__(self, args):
        self.args = args
        self.facts = facts = Facts(args.facts)
        self.rng = random.Random(args.seed)
        self.max_seconds = 60 * (args.max_minutes if args.max_minutes else args.cycles / 25 + 5)
        self.run = os.path.abspath(args.run_dir or tempfile.mkdtemp(prefix="cell_poller_soak."))
        # A report left by an earlier run would reach the reader first, with
        # a counter the new daemon's goes back from.
        if os.path.exists(os.path.join(self.run, "schedule.scn")):
            shutil.rmtree(self.run)
        elif os.path.isdir(self.run) and os.listdir(self.run):
            sys.exit("soak: %s is not empty and holds no earlier soak" % self.run)
        os.makedirs(self.run, exist_ok=True)
        os.makedirs(os.path.dirname(os.path.join(self.run, facts.lock)), exist_ok=True)
        self.report = os.path.join(self.run, facts.report)
        self.var = os.path.dirname(self.report)
        self.temp = self.report + facts.temp_suffix
        os.makedirs(self.var, exist_ok=True)
        os.makedirs(os.path.join(self.run, "bad"), exist_ok=True)
        self.log_path = os.path.join(self.run, "modem.log")
        self.reader_stats = os.path.join(self.run, "reader.stats")
        self.phases = None
        self.stop_reason = None
        self.sim = self.reader = None
        self.instances = []       # every daemon started, in order
        self.pollers = []         # those that held the lock, in order
        self.killed_opens = []    # modem_sim's open numbers of the polls cut short by a kill
        self.done_before = 0      # cycles of the pollers before the current one
        self.counted = 0          # the current one's cycles counted as polls or not

    def write_schedule(self):
        scenario, files, self.phases = make_schedule(self.args.cycles, self.rng, self.facts,
                                                     self.args.terminal)
        os.makedirs(os.path.join(self.run, REPLY_DIR))
        for name, data in files.items():
            with open(os.path.join(self.run, REPLY_DIR, name), "xb") as f:
                f.write(data)
        with open(os.path.join(self.run, "schedule.scn"), "w") as f:
            f.write(scenario)
        subprocess.run([self.args.modem_sim, "--check", self.facts.device, "schedule.scn"],
                       cwd=self.run, check=True)

    def start(self, checks):
        args = self.args
        self.sim = subprocess.Popen(
            [args.modem_sim, "--log", self.log_path, self.facts.device, "schedule.scn"],
            cwd=self.run, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        if not self.sim.stdout.readline():  # its pid, once the device exists; nothing if it failed
            sys.exit("soak: modem_sim did not get ready")
        self.reader = subprocess.Popen([args.reader, self.facts.report, self.reader_stats, "bad"],
                                       cwd=self.run, stdin=subprocess.DEVNULL)
        self.current = Instance(self, "daemon")
        self.started = self.current.started
        self.instances.append(self.current)
        self.pollers.append(self.current)
        self.report_dir = ReportDir(self.var, self.rng, self.started)
        self.watch = CounterWatch(self.current, self.report, self.report_dir, checks)

    def take_over(self, waiter):
        """Kills the current instance in the middle of a poll; the waiter gets
        the lock. The reader learns first that the counter may start again."""
        old = self.current
        traced = old.trace.count()
        with open(self.log_path, encoding="latin-1") as f:
            opens = re.findall(r"^# [\d.]+ open (\d+)$", f.read(), re.M)
        self.reader.send_signal(signal.SIGUSR1)
        time.sleep(0.002)
        kill_time = time.monotonic()
        old.end(signal.SIGKILL)
        # A poll that ended in the last milliseconds left its trace.
        if old.trace.count() == traced:
            self.killed_opens.append(int(opens[-1]))
        self.watch.close()
        self.done_before += old.trace.count()
        self.counted = 0
        self.current = waiter
        self.pollers.append(waiter)
        self.watch = CounterWatch(waiter, self.report, self.report_dir, self.watch.checks)
        return kill_time

    def loop(self, checks):
        """Until the schedule is done and a few ordinary polls followed, or a
        check stops the run."""
        second = SecondInstance(self, checks, self.args.cycles)
        self.second = second
        next_sample = 0.0
        self.longest_gap = 0.0
        last_cycle_time = self.started
        finished_schedule = False
        next_log_look = 0.0
        log_seen = 0
        log_carry = ""
        tail_phase = " phase %s round" % self.phases[-1][0]
        polls = 0                 # of every poller
        while True:
            now = time.monotonic()
            trace = self.current.trace
            own = trace.count()
            done = self.done_before + own

            # Liveness.
            if self.current.proc.poll() is not None:
                checks.fail("%s exited with status %s after %d cycles" % (
                    self.current.name, self.current.proc.returncode, done))
                self.stop_reason = "daemon died"
                return
            if self.sim.poll() is not None:
                checks.fail("modem_sim exited with status %s" % self.sim.returncode)
                self.stop_reason = "modem_sim died"
                return
            if own:
                t_last = trace.get(own - 1)["t"]
                if t_last > last_cycle_time:
                    last_cycle_time = t_last
            gap = now - last_cycle_time
            self.longest_gap = max(self.longest_gap, gap)
            if gap > 3 * self.facts.longest_cycle:
                checks.fail("no cycle for %.1f s (after cycle %d): the daemon is stuck" % (
                    gap, done - 1))
                self.stop_reason = "daemon stuck"
                return
            if now - self.started > self.max_seconds:
                checks.fail("the schedule did not finish within %.0f s" % self.max_seconds)
                self.stop_reason = "too slow"
                return

            sample = now >= next_sample
            if sample:
                next_sample = now + SAMPLE_PERIOD
                if not checks.sample(now, done):
                    continue
            self.watch.step(now, own)
            for k in range(self.counted, own):
                polls += not trace.get(k)["open_failed"]
            self.counted = own

            # The soak's own faults, in the middle of a poll.
            last = trace.get(own - 1) if own else None
            mid_poll = (last is not None and not last["open_failed"] and self.watch.caught_up(own)
                        and 0.1 < now - last["t"] < 0.2)
            if mid_poll:
                self.report_dir.step(done)
            second.step(now, polls, mid_poll and not last["suspended"], sample)

            # The end: the schedule is done and a few ordinary polls followed.
            if not finished_schedule and now >= next_log_look:
                next_log_look = now + 0.5
                with open(self.log_path, encoding="latin-1") as f:
                    f.seek(log_seen)
                    chunk_text = log_carry + f.read()
                    log_seen = f.tell()
                log_carry = chunk_text[-200:]
                if tail_phase in chunk_text:
                    finished_schedule = done
            # Stop only once a write has followed the last restore of the
            # directory, and the second instance has had its turns.
            if (finished_schedule and done >= finished_schedule + 3 and self.report_dir.present
                    and second.done() and last is not None
                    and last["t"] > self.report_dir.events[-1][0] + 0.05):
                self.stop_reason = "schedule finished"
                return
            time.sleep(0.01)

    def stop(self, checks):
        """Left-over temporary file: looked for while the daemon is stopped, a
        few times, since a stop may land between its create and its rename."""
        daemon = self.current
        if daemon.proc.poll() is None:
            leftover = True
            for _ in range(5):
                os.kill(daemon.pid, signal.SIGSTOP)
                time.sleep(0.05)
                if not os.path.lexists(self.temp):
                    leftover = False
                    break
                os.kill(daemon.pid, signal.SIGCONT)
                time.sleep(0.3)
            if leftover:
                checks.fail("%s left behind at the end" % self.temp)
            self.final_counter = read_counter(self.report, self.facts)
            self.fds_rss_at_end = list(proc_figures(daemon.pid))
        else:
            self.final_counter = read_counter(self.report, self.facts)
            leftover = os.path.lexists(self.temp)
            self.fds_rss_at_end = [None, None]
        self.leftover = leftover
        for inst in self.instances:
            inst.end()
        time.sleep(0.2)
        self.reader.send_signal(signal.SIGTERM)
        self.reader_rc = self.reader.wait(timeout=10)
        self.sim.send_signal(signal.SIGTERM)
        self.sim_rc = self.sim.wait(timeout=10)
        self.elapsed = time.monotonic() - self.started
        if self.sim_rc != 0:
            checks.fail("modem_sim exited with status %d" % self.sim_rc)

    def kill_all(self):
        """After an error in the soak itself: nothing it started outlives it."""
        for p in [i.proc for i in self.instances] + [self.reader, self.sim]:
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()


def after_run(soak, checks, args):
    """The checks on what the run left; the summary."""
    cycles = soak.current.trace.cycles
    shared = checks.commands(args.terminal == "cooked", soak.killed_opens)
    checks.polls(soak.pollers, soak.killed_opens, shared)
    checks.final_counter(soak.final_counter, cycles, soak.stop_reason)
    stats = checks.reader(soak.reader_stats, soak.reader_rc, len(soak.killed_opens))
    err = checks.daemon_output(soak.instances)
    checks.flat(None if args.sanitized else args.rss_slack_kib)
    f = checks.figures
    return {
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "seed": args.seed,
        "scheduled_polls": args.cycles,
        "terminal": args.terminal,
        "wall_seconds": round(soak.elapsed, 1),
        "stop": soak.stop_reason,
        **{k: f[k] for k in ("cycles", "polls", "open_failures", "timeouts", "polls_by_kind",
                             "polls_with_values_checked", "opens_with_commands_checked")},
        "instances": len(soak.instances),
        "second_stopped_waiting": soak.second.stopped,
        "takeover_seconds": soak.second.takeover_seconds,
        "killed_in_open": soak.killed_opens,
        "killed_open_shared": sorted(shared),
        "dir_removals": soak.report_dir.removals,
        "counter_checks": checks.counter_checks,
        "final_counter": soak.final_counter,
        "reads": stats.get("reads"),
        "whole_reads": stats.get("whole"),
        "bad_reads": stats.get("bad"),
        "reads_while_missing": stats.get("missing"),
        "counter_went_back": stats.get("went_back"),
        "counter_restarts": stats.get("restarts"),
        **{k: f[k] for k in ("fds", "rss_kib", "rss_growth_kib")},
        "fds_rss_at_end": soak.fds_rss_at_end,
        **{k: f[k] for k in ("tmp_seen_in_samples", "tmp_stale")},
        "tmp_left_at_end": soak.leftover,
        "longest_cycle_gap_seconds": round(soak.longest_gap, 2),
        "daemon_stderr_bytes": err,
        "samples": len(checks.samples),
        "failures": len(checks.failures),
        "run_dir": soak.run,
    }


def main():
    args = parse_args()
    soak = Soak(args)
    soak.write_schedule()
    checks = Checks(soak)
    try:
        soak.start(checks)
        soak.loop(checks)
        soak.stop(checks)
    finally:
        soak.kill_all()
    summary = after_run(soak, checks, args)
    text = ["soak summary"] + ["  %-28s %s" % (k, v) for k, v in summary.items()]
    print("\n".join(text))
    with open(os.path.join(soak.run, "soak-summary.txt"), "w") as f:
        f.write("\n".join(text) + "\n")
    with open(os.path.join(soak.run, "soak-summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    if checks.failures:
        print("soak: %d check(s) failed; run directory %s" % (len(checks.failures), soak.run),
              file=sys.stderr)
        return 1
    print("soak: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
