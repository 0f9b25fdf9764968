#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
#
# read_report.sh: an example reader of cell_poller's report, in POSIX sh and
# awk (BusyBox ash and awk will do).
#
#   sh read_report.sh REPORT
#
# Prints the eleven known elements in document order, one "name=value" line
# each, the value's entities decoded and then \ written as \\, tab as \t,
# LF as \n and CR as \r. Elements it does not know are skipped. A file that
# cannot be read, is not a regular file, is larger than 64 KiB or is not a
# complete report gives a message on stderr, exit status 1 and nothing on
# stdout. The Lua and C readers beside it do the same.
#
# The daemon renames a new report over REPORT every cycle, so each open of
# REPORT may find another document: it is opened once, by the one dd that
# copies at most 64 KiB + 1 bytes of it into a temporary file, and only that
# copy is checked and parsed. The copy is removed on every way out but
# SIGKILL (on exit, and on SIGHUP, SIGINT and SIGTERM).
#
# The race this keeps: sh cannot open a file and then ask what it opened, so
# "test -f" looks at REPORT just before that open. Whoever can write REPORT's
# directory can put a FIFO there in between, and the open then waits for a
# writer (or a device, and the open is the device's). The daemon only ever
# renames regular files over REPORT; keep REPORT in a directory only its user
# writes, or use the C reader, which checks the file it opened.
#
# Do not eval the listing: a value is the modem's text and may hold "$(...)".
# docs/report-format.md shows a loop that splits each line at its first "=".
#
# The document has CR LF line ends, no final line end, and a value may hold
# CR, LF or tab, so no line of it can be taken alone: awk joins the whole
# file into one string and walks it element by element.

LC_ALL=C
export LC_ALL

if [ $# -ne 1 ]; then
    echo "usage: read_report.sh REPORT" >&2
    exit 2
fi
report=$1
fail() {
    printf 'read_report.sh: %s: %s\n' "$report" "$1" >&2
    exit 1
}

if [ ! -f "$report" ]; then
    if [ -e "$report" ]; then
        fail "not a regular file"
    fi
    fail "cannot read"
fi
[ -r "$report" ] || fail "cannot read"

copy=
trap '[ -z "$copy" ] || rm -f -- "$copy"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
copy=$(mktemp "${TMPDIR:-/tmp}/read_report.XXXXXX" 2>/dev/null) || fail "cannot make a temporary file"
# The one open. dd copies one block: a single read(2) of 64 KiB + 1 bytes,
# which a regular file fills with all it has up to that, and a full one means
# a larger document. (head -c would do too, but BusyBox may be built without.)
dd bs=65537 count=1 2>/dev/null <"$report" >"$copy" || fail "cannot read"
size=$(wc -c <"$copy") || fail "cannot read the copy"
[ "$size" -le 65536 ] || fail "larger than 64 KiB"
# awk implementations differ on NUL bytes; XML has none.
tr -d '\000' <"$copy" | cmp -s -- - "$copy" || fail "NUL byte"

# awk prints the listing, or "!" and the message; the listing is held until
# the whole document has been checked.
result=$(awk '
function fail(message) {
    print "!" message
    exit 1
}
function at(i, text) {
    return substr(doc, i, length(text)) == text
}
function skip_space(i) {
    while (i <= length(doc) && index(" \t\r\n", substr(doc, i, 1)) > 0)
        i++
    return i
}
# The decoded, escaped value raw of element name.
function value_of(name, raw,    out, i, c, e) {
    out = ""
    for (i = 1; i <= length(raw); i++) {
        c = substr(raw, i, 1)
        if (c == "&") {
            for (e = 1; e <= 5; e++)
                if (substr(raw, i, length(entity[e])) == entity[e])
                    break
            if (e > 5)
                fail("bad entity in <" name ">")
            c = decoded[e]
            i += length(entity[e]) - 1
        }
        if (c == "\\") c = "\\\\"
        else if (c == "\t") c = "\\t"
        else if (c == "\n") c = "\\n"
        else if (c == "\r") c = "\\r"
        out = out c
    }
    return out
}
{ doc = doc sep $0; sep = "\n" }
END {
    nknown = split("lac cell_id band earfcn1 freq1 bandwidth1 earfcn2 freq2 bandwidth2 rssi cnt", known, " ")
    split("&amp; &lt; &gt; &quot; &apos;", entity, " ")
    split("& < > \" '\''", decoded, " ")

    if (!at(1, "<?xml") || index(" \t\r\n", substr(doc, 6, 1)) == 0 || substr(doc, 6, 1) == "" ||
        (i = index(doc, "?>")) == 0)
        fail("no XML declaration")
    i = skip_space(i + 2)
    if (!at(i, "<config>"))
        fail("no <config>")
    i += length("<config>")

    listing = ""
    next_known = 1
    for (;;) {
        i = skip_space(i)
        if (i > length(doc))
            fail("document ends before </config>")
        if (at(i, "</config>")) {
            if (next_known <= nknown)
                fail("expected <" known[next_known] ">, found </config>")
            i += length("</config>")
            break
        }
        if (!match(substr(doc, i), /^<[A-Za-z_][A-Za-z0-9_.:-]*/))
            fail("unexpected text in <config>")
        name = substr(doc, i + 1, RLENGTH - 1)
        i += RLENGTH
        k = 1
        while (k <= nknown && known[k] != name)
            k++
        if (k <= nknown) {
            if (k != next_known)
                fail("expected <" (next_known <= nknown ? known[next_known] : "/config") ">, found <" name ">")
            if (substr(doc, i, 1) != ">")
                fail("bad <" name "> tag")
            i++
            n = index(substr(doc, i), "<")
            if (n == 0 || !at(i + n - 1, "</" name ">"))
                fail("<" name "> not closed")
            listing = listing name "=" value_of(name, substr(doc, i, n - 1)) "\n"
            i += n - 1 + length(name) + 3
            next_known++
        } else {
            # Unknown: skipped as a whole, up to its first end tag.
            n = index(substr(doc, i), ">")
            if (n == 0)
                fail("<" name "> not closed")
            i += n
            if (substr(doc, i - 2, 1) != "/") {
                n = index(substr(doc, i), "</" name ">")
                if (n == 0)
                    fail("<" name "> not closed")
                i += n - 1 + length(name) + 3
            }
        }
    }
    if (skip_space(i) <= length(doc))
        fail("text after </config>")
    printf "%s", listing
}
' <"$copy") || fail "${result#!}"
printf '%s\n' "$result"
