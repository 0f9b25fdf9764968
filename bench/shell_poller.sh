#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The baseline for the benchmarks: cell_poller's cycle as a plain POSIX shell
# script would do it, with the tools every router has.
#
#   shell_poller.sh DEVICE REPORT [PAUSE_SECONDS]
#
# Every cycle: pause; open DEVICE; the start-up command AT^CURC=1 on the first
# poll and after a failed one; AT+CGREG?, AT^HFREQINFO?, AT^HCSQ?, each
# followed by the same 100 ms settle and one read of what the modem has sent by
# then; the same ten values taken from the replies by the same positions; the
# same document (CR LF line ends, no final newline, cycle counter) written
# beside REPORT and moved over it. Runs until it is killed.
#
# The device is used as found (a pty in raw mode; no stty). Unlike the daemon,
# which blocks in its read under a watchdog, a read here takes only what is
# there (dd iflag=nonblock): a silent modem gives empty replies, never a hang.
set -u
# Bytes, not characters, as the daemon counts them: in a UTF-8 locale gawk
# would count characters and refuses the byte ranges of xml() ("Invalid
# collation character"). mawk, gawk and BusyBox awk all run it in C.
LC_ALL=C
export LC_ALL

device=$1
report=$2
pause=${3:-2}
settle=0.1
init=1
count=0

# read_reply MOST: one read of at most MOST bytes of what fd 3 holds.
read_reply() {
    dd bs="$1" count=1 iflag=nonblock status=none <&3 2>/dev/null
}

while :; do
    sleep "$pause"
    reg='' freq='' signal=''
    if [ -c "$device" ] && { command exec 3<>"$device"; } 2>/dev/null; then
        if [ "$init" = 1 ]; then
            printf 'AT^CURC=1\r' >&3
            sleep $settle
            read_reply 65536 >/dev/null
        fi
        printf 'AT+CGREG?\r' >&3
        sleep $settle
        reg=$(read_reply 8192)
        printf 'AT^HFREQINFO?\r' >&3
        sleep $settle
        freq=$(read_reply 8191)
        printf 'AT^HCSQ?\r' >&3
        sleep $settle
        signal=$(read_reply 8191)
        exec 3<&-
        init=0
    else
        init=1
    fi

    # $(...) drops the replies' final LF; every tagged line keeps its CR LF
    # unless it is the last, which the daemon's line check needs too.
    REG=$reg FREQ=$freq SIGNAL=$signal awk -v count="$count" '
        # Where tag starts, if its line ends in CR LF within 80 characters.
        function gate(s, tag,   at, e) {
            at = index(s, tag)
            if (at == 0) return 0
            e = index(substr(s, at), "\r\n")
            if (e == 0 || e - 1 > 80) return 0
            return at
        }
        # The position just past the n-th ch at or after position from.
        function past(s, from, ch, n,   i, p) {
            for (i = 0; i < n; i++) {
                p = index(substr(s, from), ch)
                if (p == 0) return 0
                from += p
            }
            return from
        }
        # The text between the n-th start after the tag and the next stop.
        function field(s, at, start, n, stop,   f, t) {
            f = past(s, at, start, n)
            if (f == 0) return ""
            t = index(substr(s, f), stop)
            if (t == 0) return ""
            return substr(s, f, t > 20 ? 19 : t - 1)
        }
        function xml(v) {
            gsub(/&/, "\\&amp;", v)
            gsub(/</, "\\&lt;", v)
            gsub(/>/, "\\&gt;", v)
            gsub(/[\001-\010\013\014\016-\037\177-\377]/, "?", v)
            return v
        }
        BEGIN {
            reg = ENVIRON["REG"]; freq = ENVIRON["FREQ"]; sig = ENVIRON["SIGNAL"]
            if ((at = gate(reg, "+CGREG: ")) > 0) {
                lac = field(reg, at, "\"", 1, "\"")
                cell_id = field(reg, at, "\"", 3, "\"")
            }
            if ((at = gate(freq, "^HFREQINFO:")) > 0) {
                band = field(freq, at, ",", 2, ",")
                earfcn1 = field(freq, at, ",", 3, ",")
                freq1 = field(freq, at, ",", 4, ",")
                bw1 = field(freq, at, ",", 5, ",")
                earfcn2 = field(freq, at, ",", 6, ",")
                freq2 = field(freq, at, ",", 7, ",")
                bw2 = field(freq, at, ",", 8, "\r")
            }
            if ((at = gate(sig, "^HCSQ:")) > 0 && (f = past(sig, at, ",", 1)) > 0) {
                t = index(substr(sig, f), ",")
                if (t == 0) t = index(substr(sig, f), "\r")
                if (t > 0) {
                    v = substr(sig, f, t > 20 ? 19 : t - 1)
                    # A leading number, as atoi reads it; 255 means unknown.
                    if (v != "" && match(v, /^[ \t\n\v\f\r]*[-+]?[0-9]*/)) {
                        n = substr(v, 1, RLENGTH) + 0
                        rssi = n == 255 ? "" : sprintf("%d", n - 121)
                    }
                }
            }
            printf "<?xml version=\"1.0\"?>\r\n<config>\r\n<lac>%s</lac>\r\n<cell_id>%s</cell_id>\r\n" \
                   "<band>%s</band>\r\n<earfcn1>%s</earfcn1>\r\n<freq1>%s</freq1>\r\n" \
                   "<bandwidth1>%s</bandwidth1>\r\n<earfcn2>%s</earfcn2>\r\n<freq2>%s</freq2>\r\n" \
                   "<bandwidth2>%s</bandwidth2>\r\n<rssi>%s</rssi>\r\n<cnt>%d</cnt>\r\n</config>",
                   xml(lac), xml(cell_id), xml(band), xml(earfcn1), xml(freq1), xml(bw1),
                   xml(earfcn2), xml(freq2), xml(bw2), xml(rssi), count
        }' >"$report.tmp" && mv -f "$report.tmp" "$report"
    count=$((count + 1))
done
