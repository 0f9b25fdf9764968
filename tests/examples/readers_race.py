#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""The example readers against a writer that renames a new report over the
path every millisecond, as the daemon does every cycle, only some 2000 times
as often. Run by readers_test.sh:

  readers_race.py REPORT DOC LISTING [DOC LISTING...] -- NAME READS COMMAND... [-- ...]

The writer (a process of its own) writes DOCs in turn to REPORT.tmp and
renames it over REPORT. Each reader runs READS times, all readers at the same
time (each in two sequences of runs side by side), its COMMAND with REPORT
appended. Every run must end with status 0, nothing on stderr and exactly the
LISTING of one of the DOCs on stdout: a run that fails, or prints a mixture of
two, is a false error. Give DOCs of different lengths, so that a reader that
mixes two opens cannot pass by luck. Each reader must also have seen every
DOC's listing, or the writer did not race it. Prints one line per reader;
exits 1 on any false error.
"""
import os
import signal
import subprocess
import sys
import threading
import time

RUN_TIMEOUT = 10  # seconds; a reader takes milliseconds
WORKERS_PER_READER = 2


def shares(total, parts):
    """total as parts whole numbers that differ by at most one."""
    return [total // parts + (1 if i < total % parts else 0) for i in range(parts)]


def write_loop(report, docs):
    """Until SIGTERM: a new report renamed over REPORT every millisecond."""
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    contents = [open(d, "rb").read() for d in docs]
    tmp = report + ".tmp"
    renames = 0
    deadline = time.monotonic()
    while not stop:
        with open(tmp, "wb") as f:
            f.write(contents[renames % len(contents)])
        os.rename(tmp, report)
        renames += 1
        # Every millisecond on average: a late rename shortens the next pause
        # (a stall of more than 10 ms is not made up for).
        deadline = max(deadline + 0.001, time.monotonic() - 0.01)
        time.sleep(max(0.0, deadline - time.monotonic()))
    print(renames, flush=True)


def run_reader(command, listings, reads, result):
    seen = result.setdefault("seen", set())
    errors = result.setdefault("errors", [])
    for _ in range(reads):
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            err = b"timed out; " + err
        if proc.returncode == 0 and not err and out in listings:
            seen.add(out)
        else:
            errors.append(f"status {proc.returncode}, stderr {err!r}, "
                          f"stdout {out[:60]!r}{'...' if len(out) > 60 else ''}")


def race(report, writer, readers, listings, results):
    """Runs the readers against the writer; the time they took, or None."""
    while not os.path.exists(report):
        if writer.poll() is not None:
            return None
        time.sleep(0.001)
    # Each reader's runs in WORKERS_PER_READER sequences side by side: the same
    # count of reads in less time, and a reader also racing a copy of itself.
    for name, _, _ in readers:
        results[name] = {}
    threads = [threading.Thread(target=run_reader,
                                args=(command, listings, share, results[name]))
               for name, reads, command in readers
               for share in shares(reads, WORKERS_PER_READER)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - start


def main(argv):
    if argv[:1] == ["--write"]:
        write_loop(argv[1], argv[2:])
        return 0
    report = argv[0]
    end_of_docs = argv.index("--")
    pairs = argv[1:end_of_docs]
    docs, listings = pairs[0::2], {open(f, "rb").read() for f in pairs[1::2]}
    readers = []
    rest = argv[end_of_docs:]
    while rest:
        nxt = rest.index("--", 1) if "--" in rest[1:] else len(rest)
        name, reads, *command = rest[1:nxt]
        readers.append((name, int(reads), command + [report]))
        rest = rest[nxt:]

    writer = subprocess.Popen([sys.executable, __file__, "--write", report, *docs],
                              stdout=subprocess.PIPE, text=True)
    results = {}
    try:
        elapsed = race(report, writer, readers, listings, results)
    finally:
        writer.send_signal(signal.SIGTERM)
        renames = writer.communicate()[0].strip()
    if elapsed is None:
        print("the writer ended before its first rename")
        return 1

    failed = writer.returncode != 0
    print(f"writer: {renames} renames in {elapsed:.1f} s")
    for name, reads, _ in readers:
        r = results[name]
        unseen = len(listings) - len(r["seen"])
        print(f"{name}: {reads} reads, {len(r['errors'])} false errors"
              + (f", {unseen} of the documents never seen" if unseen else ""))
        for e in r["errors"][:5]:
            print(f"  {e}")
        failed |= bool(r["errors"]) or unseen > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
