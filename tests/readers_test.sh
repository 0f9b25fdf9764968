#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The example readers of the report (examples/), each over the same table of
# documents: the golden ones, ones cell_decode makes from awkward replies,
# hand-made variants, malformed, torn and missing files.
#   readers_test.sh EXAMPLES_DIR GOLDEN_DIR READ_REPORT CELL_DECODE|- [EMULATOR...]
# The shell reader runs under the system sh and under BusyBox (its sh, awk,
# tr and cmp); the Lua one under lua5.1; READ_REPORT is the C one built for
# the target, run through EMULATOR like CELL_DECODE. "-" for CELL_DECODE
# skips the cases that need it.
set -uo pipefail
examples=$1 golden=$2 read_c=$3 decode=$4
shift 4
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for need in busybox:busybox lua5.1:lua5.1; do
    command -v "${need%%:*}" >/dev/null ||
        { echo "${need%%:*} not found: install the Debian package ${need#*:}"; exit 1; }
done
# A BusyBox system: every tool the shell reader calls is the BusyBox applet.
mkdir "$work/busybox"
for applet in sh awk tr cmp; do
    ln -s "$(command -v busybox)" "$work/busybox/$applet"
done

readers=(sh busybox lua c)
run_reader() {  # READER FILE
    case $1 in
        sh) sh "$examples/read_report.sh" "$2" ;;
        busybox) PATH=$work/busybox "$work/busybox/sh" "$examples/read_report.sh" "$2" ;;
        lua) lua5.1 "$examples/read_report.lua" "$2" ;;
        c) "${emulator[@]}" "$read_c" "$2" ;;
    esac
}

passed=0
failed=0
# check NAME FILE, the expected listing on stdin: either the eleven lines, or
# one line "error: REASON", when every reader must print nothing, exit
# non-zero and say REASON in a one-line message. ANY_ERROR instead of stdin:
# any such failure will do.
check() {
    local name=$1 file=$2 want=$work/want reason="" reader status ok err
    if [[ ${3:-} == ANY_ERROR ]]; then
        echo "error: " >"$want"
    else
        cat >"$want"
    fi
    read -r reason <"$want"
    [[ $reason == "error: "* ]] && reason=${reason#error: } || reason=""
    for reader in "${readers[@]}"; do
        run_reader "$reader" "$file" >"$work/out" 2>"$work/err"
        status=$?
        mapfile -t err <"$work/err"
        if [[ -n $reason || ${3:-} == ANY_ERROR ]]; then
            ((status != 0)) && [[ ! -s $work/out ]] && ((${#err[@]} == 1)) &&
                [[ ${err[0]} == *": $reason"* ]]
        else
            ((status == 0 && ${#err[@]} == 0)) && cmp -s "$work/out" "$want"
        fi
        ok=$?
        if ((ok == 0)); then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FAIL $name [$reader]: status $status; stderr: ${err[*]}"
            diff "$want" "$work/out" | head -20
        fi
    done
}

worked=$golden/worked_example_41.xml
worked_listing=$work/worked.listing
cat >"$worked_listing" <<'EOF'
lac=1A2B
cell_id=0C3D4E5F
band=3
earfcn1=12
freq1=18
bandwidth1=20
earfcn2=52
freq2=17
bandwidth2=10
rssi=-76
cnt=41
EOF
check worked-example "$worked" <"$worked_listing"
check empty-values "$golden/empty_7.xml" <<'EOF'
lac=
cell_id=
band=
earfcn1=
freq1=
bandwidth1=
earfcn2=
freq2=
bandwidth2=
rssi=
cnt=7
EOF

# Documents as the daemon writes them for replies with markup, entity-like
# text, quotes, backslashes and control bytes, and line ends and tabs inside
# values (fields run on over later lines of a reply).
if [[ $decode != - ]]; then
    printf '\r\n+CGREG: 2,1,"A&B<C>D","&lt;&amp;",7\r\n\r\nOK\r\n' >"$work/reg_markup"
    printf '\r\n^HFREQINFO: 1,6,"3",'\''x'\'',a>b,1\\2,\\n,&#38;,\x01\x7f\xff,%s\r\n\r\nOK\r\n' \
        '"10"' >"$work/freq_markup"
    "${emulator[@]}" "$decode" "$work/reg_markup" "$work/freq_markup" "$golden/worked_signal.txt" \
        5 >"$work/markup.xml"
    check decoded-markup "$work/markup.xml" <<'EOF'
lac=A&B<C>D
cell_id=&lt;&amp;
band="3"
earfcn1='x'
freq1=a>b
bandwidth1=1\\2
earfcn2=\\n
freq2=&#38;
bandwidth2=???,"10"
rssi=-76
cnt=5
EOF
    printf '\r\n+CGREG: 2,1,"1A\r\n2B","C\rD\nE\tF",7\r\n\r\nOK\r\n' >"$work/reg_lines"
    printf '\r\n^HFREQINFO: 1,6,\t3\t,12\r\n,18\r,20\n,52,17,10\r\n\r\nOK\r\n' >"$work/freq_lines"
    printf '\r\n^HCSQ: "LTE",\t45\r\n,38,12,22\r\n\r\nOK\r\n' >"$work/sig_lines"
    "${emulator[@]}" "$decode" "$work/reg_lines" "$work/freq_lines" "$work/sig_lines" \
        2147483647 >"$work/lines.xml"
    check decoded-line-ends "$work/lines.xml" <<'EOF'
lac=1A\r\n2B
cell_id=C\rD\nE\tF
band=\t3\t
earfcn1=12\r\n
freq1=18\r
bandwidth1=20\n
earfcn2=52
freq2=17
bandwidth2=10
rssi=-76
cnt=2147483647
EOF
    # A torn copy of a document whose values span lines is still torn.
    size=$(wc -c <"$work/lines.xml")
    for ((n = 0; n < size; n += 7)); do
        head -c "$n" "$work/lines.xml" >"$work/torn"
        check "decoded-line-ends-torn-at-$n" "$work/torn" ANY_ERROR
    done
else
    echo "skipped: the documents made by cell_decode (built with CELL_POLLER_BUILD_TOOLS=OFF)"
fi

# What a later version may add, and white space an editor or a copy may
# change, leaves the listing as it is.
variant() {  # NAME, the sed script on stdin: edit the worked example, expect its listing
    sed -f /dev/stdin "$worked" >"$work/variant.xml"
    check "$1" "$work/variant.xml" <"$worked_listing"
}
variant unknown-elements <<'EOF'
s|^<config>|&<version>2</version>|
s|^<band>|<mcc unit="x">262</mcc>\r\n<flag/>\r\n<empty></empty>&|
s|^<earfcn1>|<carrier id="1"><lac>9</lac><cnt>9</cnt></carrier>&|
s|^</config>|<last a="1">x\&amp;y</last>&|
EOF
variant lf-line-ends <<'EOF'
s|\r$||
EOF
variant final-line-end <<'EOF'
s|^</config>$|&\r\n|
EOF
variant declaration-with-encoding <<'EOF'
s|^<?xml version="1.0"?>|<?xml version="1.0" encoding="US-ASCII"?>|
EOF
tr -d '\r\n' <"$worked" >"$work/one-line.xml"
check no-line-ends "$work/one-line.xml" <"$worked_listing"
sed 's|<lac>1A2B|<lac>\&quot;\&apos;\&amp;lt;\&gt;|' "$worked" >"$work/quotes.xml"
sed '1s|^lac=1A2B$|lac="'\''\&lt;>|' "$worked_listing" >"$work/quotes.listing"
check quote-entities "$work/quotes.xml" <"$work/quotes.listing"

# Malformed documents: each must fail, for the reason named.
malformed() {  # NAME REASON, the sed script on stdin
    sed -f /dev/stdin "$worked" >"$work/malformed.xml"
    check "$1" "$work/malformed.xml" <<<"error: $2"
}
malformed no-declaration "no XML declaration" <<'EOF'
1d
EOF
malformed declaration-not-first "no XML declaration" <<'EOF'
1s|^| |
EOF
malformed no-config "no <config>" <<'EOF'
/^<config>/d
EOF
malformed element-missing "expected <band>, found <earfcn1>" <<'EOF'
/^<band>/d
EOF
malformed out-of-order "expected <earfcn1>, found <freq1>" <<'EOF'
/^<earfcn1>/{h;d}
/^<freq1>/G
EOF
malformed repeated "expected </config>, found <lac>" <<'EOF'
s|^</config>|<lac>1</lac>&|
EOF
malformed ends-early "expected <cnt>, found </config>" <<'EOF'
/^<cnt>/d
EOF
malformed unclosed "<lac> not closed" <<'EOF'
s|</lac>||
EOF
malformed closed-by-another "<cell_id> not closed" <<'EOF'
s|</cell_id>|</lac>|
EOF
malformed attribute "bad <rssi> tag" <<'EOF'
s|<rssi>|<rssi unit="dBm">|
EOF
malformed self-closed "bad <cell_id> tag" <<'EOF'
s|<cell_id>.*</cell_id>|<cell_id/>|
EOF
malformed bare-ampersand "bad entity in <band>" <<'EOF'
s|<band>3|<band>3\&4|
EOF
malformed unknown-entity "bad entity in <freq2>" <<'EOF'
s|<freq2>17|<freq2>\&#49;7|
EOF
malformed text-between "unexpected text in <config>" <<'EOF'
s|^<band>|x&|
EOF
malformed comment "unexpected text in <config>" <<'EOF'
s|^<band>|<!-- band -->&|
EOF
malformed unknown-unclosed "<note> not closed" <<'EOF'
s|^<cnt>|<note>&|
EOF
malformed after-config "text after </config>" <<'EOF'
s|^</config>|&<config>|
EOF
{ head -c 100 "$worked"; printf '\0'; tail -c +101 "$worked"; } >"$work/nul.xml"
check nul-byte "$work/nul.xml" <<<"error: NUL byte"

# Torn files: prefixes of the worked example fail, some for the reason named.
# Every byte is a cut from the last element on, where all the values are
# there already; every fifth before.
size=$(wc -c <"$worked")
last=$(($(grep -bo '<cnt>' "$worked" | cut -d: -f1)))
for ((n = 0; n < size; n += n < last ? 5 : 1)); do
    head -c "$n" "$worked" >"$work/torn"
    case $n in
        0) check torn-empty "$work/torn" <<<"error: no XML declaration" ;;
        $((size - 11))) check "torn-at-$n" "$work/torn" <<<"error: document ends before </config>" ;;
        $((size - 1))) check "torn-at-$n" "$work/torn" <<<"error: unexpected text in <config>" ;;
        $((size - 14))) check "torn-at-$n" "$work/torn" <<<"error: <cnt> not closed" ;;
        *) check "torn-at-$n" "$work/torn" ANY_ERROR ;;
    esac
done
check missing-file "$work/no-such-report.xml" <<<"error: cannot read"

echo "$passed passed, $failed failed"
((failed == 0))
