#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/).

The files are committed; run this again only after changing the seeds here.
Seeds are realistic replies of the modem, the worked example's among them
(read from tests/golden/), plus the edges the daemon has to survive (silence,
ERROR, unknown signal, values too long, NUL bytes).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, os.pardir, "tests", "golden")
SEP = b"\n===\n"


def golden(name):
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read()


OK = b"\r\n\r\nOK\r\n"
# The worked example's replies, which most seeds start from.
REG = golden("worked_reg.txt")
FREQ = golden("worked_freq.txt")
SIGNAL = golden("worked_signal.txt")
WORKED_COUNT = 41


def stretch_tagged_line(reply, filler):
    """The reply with `filler` just before the CR LF that ends its tagged line."""
    end = reply.index(b"\r\n", 2)
    return reply[:end] + filler + reply[end:]


def report_seed(count, reg, freq, signal):
    return struct.pack("<i", count) + reg + SEP + freq + SEP + signal


REPORT = {
    "ordinary": report_seed(WORKED_COUNT, REG, FREQ, SIGNAL),
    "echoed_commands": report_seed(
        7,
        b"AT+CGREG?\r" + REG,
        b"AT^HFREQINFO?\r" + FREQ,
        b"AT^HCSQ?\r" + SIGNAL),
    "unsolicited_first": report_seed(
        42,
        b"\r\n^MODE: 17,6\r\n" + REG,
        b'\r\n^HCSQ: "LTE",50,40,150,25\r\n' + FREQ,
        b"\r\n^RSSI: 20\r\n" + SIGNAL),
    "not_registered": report_seed(
        3,
        b"\r\n+CGREG: 2,0" + OK,
        b"\r\n^HFREQINFO: 0,0" + OK,
        b'\r\n^HCSQ: "NOSERVICE"' + OK),
    "signal_unknown": report_seed(
        9, REG, FREQ, b'\r\n^HCSQ: "LTE",255,255,255,255' + OK),
    "error_replies": report_seed(
        5, b"\r\nERROR\r\n", b"\r\n+CME ERROR: 100\r\n", b"\r\nCOMMAND NOT SUPPORT\r\n"),
    "silence": report_seed(0, b"", b"", b""),
    "nr_carrier": report_seed(
        2147483647,
        b'\r\n+CGREG: 2,1,"FFFE","1FFFFFFF",7' + OK,
        b"\r\n^HFREQINFO: 1,7,78,636666,3549990,100000,636666,3549990,100000" + OK,
        b'\r\n^HCSQ: "NR",120,110,200,40' + OK),
    "markup_and_high_bytes": report_seed(
        -1,
        b'\r\n+CGREG: 2,1,"A&<B>","\xc3\xa9\x01\x7f"' + OK,
        b"\r\n^HFREQINFO: 0,6,<3>,&amp;,]]>,\t,\x1b[0m,\xff,\r\n" + OK,
        b'\r\n^HCSQ: "LTE", -2147483600,1' + OK),
    "values_too_long": report_seed(
        -2147483648,
        b'\r\n+CGREG: 2,1,"' + b"1" * 40 + b'","' + b"2" * 25 + b'"' + OK,
        b"\r\n^HFREQINFO: 0,6," + b"3" * 30 + b",1300,1815,20,19300,1720," + b"9" * 30 + OK,
        b'\r\n^HCSQ: "LTE",' + b"9" * 30 + b",1" + OK),
    "tag_line_too_long": report_seed(
        11,
        stretch_tagged_line(REG, b" " * 80),
        stretch_tagged_line(FREQ, b"0" * 60),
        b'\r\n^HCSQ: "LTE",52\n\n\n' + OK),
    "nul_inside": report_seed(
        12,
        b'\r\n+CGREG: 2,1,"2AF8"\x00,"0C3B2D01",7' + OK,
        b"\r\n^HFREQINFO: 0,6,3,1300\x00,1815,20,19300,1720,20" + OK,
        b'\r\n^HCSQ: "LTE",52,41\x00' + OK),
    "lines_across_values": report_seed(
        13,
        b'\r\n+CGREG: 2\r\n,1,"2AF8\r\n","0C\r3B2D01",7' + OK,
        b"\r\n^HFREQINFO: 0\r\n,6,3\r\n,1300,1815,20,19300,1720" + OK,
        b'\r\n^HCSQ: "LTE"\r\n52\r\n' + OK),
}


def fields_seed(ch, n, frm, text):
    return bytes([ord(ch), n & 0xFF]) + struct.pack("<H", frm) + text


FIELDS = {
    "freq_commas": fields_seed(",", 8, 0, FREQ),
    "reg_quotes": fields_seed('"', 3, 2, REG),
    "rssi_ordinary": fields_seed(",", 1, 0, b"52"),
    "rssi_unknown": fields_seed(",", 1, 0, b"255"),
    "rssi_signed_space": fields_seed(" ", 2, 0, b" \t-0000000255x"),
    "rssi_clamped": fields_seed("9", 20, 0, b"+99999999999999999999"),
    "rssi_not_a_number": fields_seed("\r", -1, 0, b"LTE\r\n"),
    "from_past_end": fields_seed("a", 1, 65535, b"abc"),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("fuzz_report", REPORT)
write("fuzz_fields", FIELDS)
