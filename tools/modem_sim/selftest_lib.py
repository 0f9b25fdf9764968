# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Helpers for selftest.sh: talk to modem_sim the way cell_poller does and report checks.

Each check prints one line, "ok NAME" or "FAIL NAME: DETAIL"; selftest.sh counts them.
"""
import errno
import os
import re
import select
import sys
import termios
import time

LINK = os.environ.get("LINK", "")
LOG = os.environ.get("LOG", "")
SIM_PID = int(os.environ.get("SIM_PID", "0") or 0)
GROUP = os.environ.get("GROUP", "")

_failures = 0


def check(cond, name, detail=""):
    global _failures
    if cond:
        print(f"ok {GROUP}: {name}", flush=True)
    else:
        _failures += 1
        detail = str(detail)
        if len(detail) > 300:
            detail = detail[:300] + f"... ({len(detail)} characters)"
        print(f"FAIL {GROUP}: {name}: {detail}", flush=True)
    return cond


def check_eq(got, want, name):
    return check(got == want, name, f"got {got!r}, want {want!r}")


def done():
    sys.exit(1 if _failures else 0)


def dev_open(path=None):
    # The daemon's open: no O_NONBLOCK, no terminal attributes set.
    return os.open(path or LINK, os.O_RDWR | os.O_NOCTTY | os.O_DSYNC)


def read_once(fd, timeout):
    """One read, as the daemon does, once data is there; None if none came within timeout."""
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return None
    try:
        return os.read(fd, 4096)
    except OSError as e:
        return e


def transact(fd, command, timeout=2.0):
    """Write a command, sleep 100 ms like the daemon, then read once."""
    os.write(fd, command)
    time.sleep(0.1)
    return read_once(fd, timeout)


def read_until(fd, size, timeout):
    """Collect up to `size` bytes over several reads (for replies larger than one read)."""
    data = b""
    end = time.monotonic() + timeout
    while len(data) < size:
        left = end - time.monotonic()
        if left <= 0:
            break
        got = read_once(fd, left)
        if not isinstance(got, bytes) or not got:
            break
        data += got
    return data


def poll(commands, path=None):
    """One daemon poll: open, one transaction per command, close. Returns the replies."""
    fd = dev_open(path)
    try:
        return [transact(fd, c) for c in commands]
    finally:
        os.close(fd)


def log_lines():
    with open(LOG, encoding="ascii", errors="replace") as f:
        return f.read().splitlines()


COMMAND_LINE = re.compile(r"^(\d+\.\d{3}) (\d+) (.*)$")


def log_commands():
    """(time_ms, length, escaped text) for every command line of the log."""
    out = []
    for line in log_lines():
        if line.startswith("#"):
            continue
        m = COMMAND_LINE.match(line)
        out.append((float(m.group(1)), int(m.group(2)), m.group(3)) if m else (None, None, line))
    return out


def log_events(word):
    """Event lines ("# TIME WORD ...") whose event starts with `word`."""
    pat = re.compile(r"^# \d+\.\d{3} " + re.escape(word))
    return [l for l in log_lines() if pat.match(l)]


def wait_for(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return pred()


def wait_log_event(word, count=1, timeout=5.0):
    return wait_for(lambda: len(log_events(word)) >= count, timeout)


def raw_mode_of(path=None):
    """True if the device's terminal is raw: no echo, no canonical mode, no translation."""
    fd = dev_open(path)
    try:
        iflag, oflag, _, lflag, _, _, cc = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    return (
        not lflag & (termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN)
        and not iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.IXON)
        and not oflag & termios.OPOST
        and cc[termios.VMIN] == 1
    )


def terminal_of(path=None):
    """The device's (iflag, oflag, cflag, lflag, ispeed, ospeed), as a fresh open sees them."""
    fd = dev_open(path)
    try:
        return tuple(termios.tcgetattr(fd)[:6])
    finally:
        os.close(fd)


# A USB serial port's terminal as it appears: the kernel's cooked defaults at 9600 baud.
USB_SERIAL_COOKED = (
    termios.ICRNL | termios.IXON,
    termios.OPOST | termios.ONLCR,
    termios.B9600 | termios.CS8 | termios.CREAD | termios.HUPCL | termios.CLOCAL,
    termios.ISIG | termios.ICANON | termios.ECHO | termios.ECHOE | termios.ECHOK
    | termios.ECHOCTL | termios.ECHOKE | termios.IEXTEN,
    termios.B9600,
    termios.B9600,
)


def make_raw(fd):
    """What a daemon built for a USB modem does: cfmakeraw, CREAD|CLOCAL, VMIN 1, VTIME 0."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
               | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8 | termios.CREAD | termios.CLOCAL
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])


def c_escape(data):
    """The log's escaping of bytes: \\r \\n \\t \\\\ and \\xNN outside printable ASCII."""
    names = {13: "\\r", 10: "\\n", 9: "\\t", 92: "\\\\"}
    return "".join(names.get(b, chr(b) if 0x20 <= b < 0x7f else f"\\x{b:02x}") for b in data)


def cooked_echo(data):
    """What a cooked terminal echoes of bytes written to it: CR read as LF, LF echoed as CR LF."""
    return data.replace(b"\r", b"\n").replace(b"\n", b"\r\n")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def framed(text):
    return b"\r\n" + text + b"\r\n\r\nOK\r\n"


OK = b"\r\nOK\r\n"
ERROR = b"\r\nERROR\r\n"
EIO = errno.EIO
