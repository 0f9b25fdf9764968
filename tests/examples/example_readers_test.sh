#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# The example readers of the report (examples/), each over the same table of
# documents: the golden ones, ones cell_decode makes from awkward replies,
# hand-made variants, malformed, torn and missing files, files that are not
# regular or too large; then all at once against a writer that renames a new
# report over the path every millisecond (readers_race.py), and the ways
# docs/report-format.md shows to consume the listing.
#   readers_test.sh EXAMPLES_DIR GOLDEN_DIR READ_REPORT CELL_DECODE|- [EMULATOR...]
# The shell reader runs under dash, bash --posix and BusyBox (its sh and
# every tool the reader calls); the Lua one under lua5.1, asking test -f
# through io.popen, and also through LuaFileSystem where that is installed;
# READ_REPORT is the C one built for the target, run through EMULATOR like
# CELL_DECODE. "-" for CELL_DECODE skips the cases that need it. Every run of
# a reader has a timeout, so a reader that blocks fails the test instead of
# hanging it. READERS_RACE_READS: reads per reader against the renaming
# writer (default 2000; a quarter of that for an emulated C reader).
set -uo pipefail
examples=$1 golden=$2 read_c=$3 decode=$4
shift 4
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
reader_timeout=10

for need in busybox:busybox lua5.1:lua5.1 dash:dash python3:python3; do
    command -v "${need%%:*}" >/dev/null ||
        { echo "${need%%:*} not found: install the Debian package ${need#*:}"; exit 1; }
done
# A BusyBox system: every tool the shell reader calls is the BusyBox applet.
mkdir "$work/busybox"
for applet in sh awk tr cmp dd wc mktemp rm; do
    ln -s "$(command -v busybox)" "$work/busybox/$applet"
done
# The shell reader's copies go here, so that none left behind goes unseen.
# (Each reader's own in the table below: they run side by side.)
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
shopt -s nullglob dotglob

readers=(dash bash busybox lua c)
if lua5.1 -e 'require "lfs"' 2>/dev/null; then
    readers+=(lua-lfs)
else
    echo "skipped: the Lua reader through LuaFileSystem (not installed: Debian package lua-filesystem)"
fi
for reader in "${readers[@]}"; do mkdir "$TMPDIR/$reader"; done
reader_command() {  # READER: sets cmd, the command line without the file
    case $1 in
        dash) cmd=(dash "$examples/read_report.sh") ;;
        bash) cmd=(bash --posix "$examples/read_report.sh") ;;
        busybox) cmd=(env "PATH=$work/busybox" "$work/busybox/sh" "$examples/read_report.sh") ;;
        # No C modules, so no LuaFileSystem: test -f through io.popen.
        lua) cmd=(env LUA_CPATH= lua5.1 "$examples/read_report.lua") ;;
        lua-lfs) cmd=(lua5.1 "$examples/read_report.lua") ;;
        c) cmd=("${emulator[@]}" "$read_c") ;;
    esac
}
run_reader() {  # READER FILE
    local cmd
    reader_command "$1"
    timeout -k 1 "$reader_timeout" "${cmd[@]}" "$2"
}

passed=0
failed=0
# check NAME FILE, the expected listing on stdin: either the eleven lines, or
# one line "error: REASON", when every reader must print nothing, exit
# non-zero and say REASON in a one-line message. ANY_ERROR instead of stdin:
# any such failure will do.
check() {
    local name=$1 file=$2 want=$work/want reason="" reader status ok err left
    if [[ ${3:-} == ANY_ERROR ]]; then
        echo "error: " >"$want"
    else
        cat >"$want"
    fi
    read -r reason <"$want"
    [[ $reason == "error: "* ]] && reason=${reason#error: } || reason=""
    # All readers at once, each with its own directory for the shell
    # reader's copy.
    for reader in "${readers[@]}"; do
        (
            export TMPDIR=$TMPDIR/$reader
            run_reader "$reader" "$file" >"$work/out.$reader" 2>"$work/err.$reader"
            echo $? >"$work/status.$reader"
        ) &
    done
    wait
    for reader in "${readers[@]}"; do
        read -r status <"$work/status.$reader"
        ((status == 124)) && echo "timed out after $reader_timeout s" >>"$work/err.$reader"
        # A copy left behind counts as a failure of that run.
        left=("$TMPDIR/$reader"/*)
        if ((${#left[@]})); then
            echo "left behind: ${left[*]##*/}" >>"$work/err.$reader"
            rm -rf -- "${left[@]}"
        fi
        mapfile -t err <"$work/err.$reader"
        if [[ -n $reason || ${3:-} == ANY_ERROR ]]; then
            ((status == 1)) && [[ ! -s $work/out.$reader ]] && ((${#err[@]} == 1)) &&
                [[ ${err[0]} == *": $reason"* ]]
        else
            ((status == 0 && ${#err[@]} == 0)) && cmp -s "$work/out.$reader" "$want"
        fi
        ok=$?
        if ((ok == 0)); then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FAIL $name [$reader]: status $status; stderr: ${err[*]}"
            [[ -n $reason || ${3:-} == ANY_ERROR ]] || diff "$want" "$work/out.$reader" | head -20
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
empty_listing=$work/empty.listing
cat >"$empty_listing" <<'EOF'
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
check empty-values "$golden/empty_7.xml" <"$empty_listing"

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

# verdict NAME STATUS: one more result that is not a reader's listing.
verdict() {
    if (($2 == 0)); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $1"
    fi
}

# What is not a regular file is refused before it is read: a FIFO without a
# writer (an ordinary open waits for one for ever), an endless device, a
# directory. A link to a report is read like the report.
mkfifo "$work/fifo"
check fifo "$work/fifo" <<<"error: not a regular file"
check dev-zero /dev/zero <<<"error: not a regular file"
mkdir "$work/directory"
check directory "$work/directory" <<<"error: not a regular file"
ln -s "$worked" "$work/link.xml"
check link-to-report "$work/link.xml" <"$worked_listing"

# At most 64 KiB: a document of exactly that (white space after </config>
# is allowed) is read whole; one byte more, or 65 KiB, is refused.
padded() {  # SIZE: the worked example, padded to SIZE bytes
    cat "$worked"
    head -c $(($1 - $(wc -c <"$worked"))) /dev/zero | tr '\0' ' '
}
padded 65536 >"$work/64k.xml"
check size-64-KiB "$work/64k.xml" <"$worked_listing"
padded 65537 >"$work/64k+1.xml"
check size-64-KiB-and-1 "$work/64k+1.xml" <<<"error: larger than 64 KiB"
padded 66560 >"$work/65k.xml"
check size-65-KiB "$work/65k.xml" <<<"error: larger than 64 KiB"

# ... and no more than 64 KiB + 1 bytes of it is read, counted by strace over
# the file's own descriptors (for the shell reader, its one dd). LeakSanitizer
# cannot run under a tracer: off here, for a sanitized C reader.
if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
    for reader in "${readers[@]}"; do
        reader_command "$reader"
        ASAN_OPTIONS=detect_leaks=0 timeout -k 1 "$reader_timeout" strace -f -qq \
            -o "$work/trace" -P "$work/65k.xml" -e trace=read,readv,pread64,preadv \
            "${cmd[@]}" "$work/65k.xml" >/dev/null 2>&1
        status=$?
        read_bytes=$(sed -nE 's/^([0-9]+ +)?p?readv?(64)?\(.* = ([0-9]+)$/\3/p' "$work/trace" |
            awk '{ n += $1 } END { print n + 0 }')
        ((status == 1 && read_bytes > 0 && read_bytes <= 65537))
        verdict "reads-at-most-64-KiB-and-1 [$reader]: status $status, read $read_bytes bytes" $?
    done
else
    echo "skipped: the count of bytes read (strace cannot run, or is not installed: Debian package strace)"
fi

# A path that would do something if a reader handed it to a shell unquoted
# (the Lua reader's io.popen does hand it to one, quoted).
odd_dir="$work/it's \$(touch pwned) ';touch pwned;' \"q\" \`touch pwned\`"
mkdir "$odd_dir"
cp "$worked" "$odd_dir/add param.xml"
cd "$work" || exit 1
check odd-path "$odd_dir/add param.xml" <"$worked_listing"
[[ ! -e pwned ]]
verdict "odd-path: nothing run" $?
cd - >/dev/null || exit 1

# All readers at once, each reading a few thousand times while a writer
# renames the worked example and the empty one, in turn, over the path.
reads=${READERS_RACE_READS:-2000}
race_args=()
for reader in "${readers[@]}"; do
    reader_command "$reader"
    n=$reads
    [[ $reader == c && ${#emulator[@]} -gt 0 ]] && n=$((reads / 4))
    race_args+=(-- "$reader" "$n" "${cmd[@]}")
done
mkdir "$work/race"
python3 "$here/readers_race.py" "$work/race/add_param.xml" "$worked" "$worked_listing" \
    "$golden/empty_7.xml" "$empty_listing" "${race_args[@]}"
verdict "renaming-writer" $?
left=("$TMPDIR"/read_report.*)
((${#left[@]} == 0))
verdict "renaming-writer: no copy left behind (${left[*]})" $?

# The ways docs/report-format.md shows to consume the listing, each block
# marked there as run here, over values an eval would run or split.
doc=$examples/../docs/report-format.md
doc_block() {  # LANGUAGE: the marked block of that language
    awk -v lang="$1" '
        /<!-- tests\/examples\/example_readers_test.sh runs this block -->/ { marked = 1; next }
        marked && $0 == "```" lang { inside = 1; marked = 0; next }
        inside && $0 == "```" { exit }
        inside { print }
        { marked = 0 }' "$doc"
}
tab=$'\t'
printf '%s\r\n' '<?xml version="1.0"?>' '<config>' '<lac>1A2B</lac>' '<cell_id>==x==</cell_id>' \
    '<band>$(touch pwned) a  b=</band>' "<earfcn1>\`touch pwned\` 'q' \"d\"</earfcn1>" \
    '<freq1>a\b\tc</freq1>' "<bandwidth1>x${tab}y</bandwidth1>" '<earfcn2>*</earfcn2>' \
    '<freq2> 17 </freq2>' '<bandwidth2></bandwidth2>' '<rssi>-76</rssi>' '<cnt>9</cnt>' \
    >"$work/hostile.xml"
printf '</config>' >>"$work/hostile.xml"
values=(lac cell_id band earfcn1 freq1 bandwidth1 earfcn2 freq2 bandwidth2 rssi cnt)
mkdir "$work/consume"
cp "$examples/read_report.sh" "$work/consume/"
{
    echo 'report=$1'
    doc_block sh
    for v in "${values[@]}"; do echo "printf '%s|\\n' \"\$$v\""; done
    echo 'printf "%b|\\n" "$freq1" "$bandwidth1"'
} >"$work/consume/consume.sh"
printf '%s|\n' 1A2B '==x==' '$(touch pwned) a  b=' "\`touch pwned\` 'q' \"d\"" 'a\\b\\tc' 'x\ty' \
    '*' ' 17 ' '' -76 9 'a\b\tc' "x${tab}y" >"$work/consume/want"
cd "$work/consume" || exit 1
for shell in dash "bash --posix" busybox; do
    if [[ $shell == busybox ]]; then
        timeout -k 1 "$reader_timeout" env "PATH=$work/busybox" "$work/busybox/sh" consume.sh \
            "$work/hostile.xml" >out 2>&1
    else
        timeout -k 1 "$reader_timeout" $shell consume.sh "$work/hostile.xml" >out 2>&1
    fi
    cmp -s want out && [[ ! -e pwned ]]
    verdict "consume-listing-sh [$shell]" $?
    diff want out | head -20
done
{
    doc_block lua
    printf 'local v = values_of(io.read("*a"))\n'
    printf 'for _, name in ipairs({ '
    printf '"%s", ' "${values[@]}"
    printf '}) do io.write(v[name], "|\\n") end\n'
} >consume.lua
printf '%s|\n' 1A2B '==x==' '$(touch pwned) a  b=' "\`touch pwned\` 'q' \"d\"" 'a\b\tc' "x${tab}y" \
    '*' ' 17 ' '' -76 9 >want.lua
run_reader dash "$work/hostile.xml" | timeout "$reader_timeout" lua5.1 consume.lua >out 2>&1
cmp -s want.lua out
verdict "consume-listing-lua" $?
diff want.lua out | head -20
cd - >/dev/null || exit 1

echo "$passed passed, $failed failed"
((failed == 0))
