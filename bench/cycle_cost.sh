#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# What one cycle of cell_poller costs as a whole process, beside the same
# cycle done by a shell script (bench/shell_poller.sh), both polling modem_sim's
# normal scenario, and the cycle's CPU time taken apart by system call
# (bench/cycle_profile.cpp), all three side by side. Prints the figures and
# one PASS/MISS line per target. The exact figures (the system calls of a
# cycle, no heap allocation) are tests: ctest --preset bench; the
# microbenchmarks are build/bench/bench/cell_poller_micro.
#
#   bench/cycle_cost.sh [-n CYCLES] [-p PAUSE] [-b BUILD] [-d DIR] [-m] [--quick]
#
#   -n CYCLES   ordinary cycles measured in each run (default 40)
#   -p PAUSE    pause of the measured daemon and shell, 1 (default) or 0 s
#   -b BUILD    build directory (default build/bench, the bench preset's,
#               which builds there)
#   -d DIR      modem link and reports (default /dev/shm/cell_poller_bench);
#               must be a tmpfs, as the report's /var is on a router; as root
#               a tmpfs is mounted there when it is not
#   -m          measure the copy that also writes the metrics document
#   --quick     -n 5 -p 0: checks that everything runs (CI)
#
# What a cycle is: a pause, a poll (open, watchdog alarm, three commands each
# with a 100 ms settle and a read, close) and the report. The first cycle also
# sends the start-up command and is never counted, nor is the second (warm-up).
# With -p 1 every cycle makes the four timed waits the production copy makes
# (a wait costs the same whatever its length); -p 0 keeps the pause's system
# call but not its wake-up, so CPU per cycle is lower.
#
# Exit status: 0 when everything ran and both pollers wrote the same document,
# whatever the verdicts; 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=40
pause=1
build=build/bench
dir=/dev/shm/cell_poller_bench
metrics=
while (($#)); do
    case $1 in
        -n) cycles=$2; shift 2 ;;
        -p) pause=$2; shift 2 ;;
        -b) build=$2; shift 2 ;;
        -d) dir=$2; shift 2 ;;
        -m) metrics=_metrics; shift ;;
        --quick) cycles=5 pause=0; shift ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 1 ;;
    esac
done
[[ $pause == 0 || $pause == 1 ]] || { echo "cycle_cost: -p is 0 or 1" >&2; exit 1; }
((cycles >= 2)) || { echo "cycle_cost: -n is at least 2" >&2; exit 1; }

fail() {
    echo "cycle_cost: $*" >&2
    exit 1
}

for tool in cmake awk; do
    command -v "$tool" >/dev/null || fail "needs $tool"
done
[[ -x /usr/bin/time ]] || fail "needs GNU time (/usr/bin/time, Debian package time)"

# ---- build -----------------------------------------------------------------
echo "== building (bench preset) in $build"
cmake --preset bench -B "$build" -DCELL_POLLER_BENCH_DIR="$dir" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; fail "configure failed"; }
cmake --build "$build" -j"$(nproc)" --target cell_poller_bench cell_poller_bench_fast \
    cell_poller_bench_metrics cell_poller_bench_metrics_fast \
    cell_poller_cycle_profile modem_sim >"$build.build.log" 2>&1 ||
    { tail -40 "$build.build.log" >&2; fail "build failed"; }

daemon=$build/bench/cell_poller_bench$metrics
[[ $pause == 0 ]] && daemon=$build/bench/cell_poller_bench${metrics}_fast
sim=$build/tools/modem_sim/modem_sim
scenario=tools/modem_sim/scenarios/normal.scn
link=$dir/modem
report=$dir/add_param.xml
shell_report=$dir/shell.xml

# ---- the directory on a tmpfs ------------------------------------------------
mkdir -p "$dir"
mounted=
if [[ $(stat -f -c %T "$dir") != tmpfs ]]; then
    [[ $(id -u) == 0 ]] || fail "$dir is not a tmpfs (run as root to mount one there)"
    mount -t tmpfs -o size=16m,mode=0755 cell_poller_bench "$dir"
    mounted=1
fi

# A sleep without a process: read with a timeout on a FIFO nobody writes.
rm -f "$dir/nap"
mkfifo "$dir/nap"
exec {nap_fd}<>"$dir/nap"
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [[ -n $mounted ]]; then
        umount "$dir" || true
    fi
}
trap cleanup EXIT

forget() {  # drops a pid from the cleanup list
    local keep=() p
    for p in "${pids[@]}"; do
        [[ $p == "$1" ]] || keep+=("$p")
    done
    pids=("${keep[@]}")
}

gone() {  # whether PID has ended (a zombie counts)
    local stat
    { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    stat=${stat##*) }
    [[ ${stat:0:1} == Z ]]
}

stop() {  # stop PID: SIGTERM, repeated, SIGKILL after 3 s; reaped if ours
    local i
    for ((i = 0; i < 300; i++)); do
        ((i % 50 == 0)) && { kill "$1" 2>/dev/null || true; }
        gone "$1" && break
        nap 0.01
    done
    gone "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget "$1"
}

# start_sim LINK: a simulator of the normal scenario behind LINK, logging to
# LINK.log; its pid in $sim_pid.
sim_pid=
start_sim() {
    rm -f "$1.log"
    sim_pid=$("$sim" --background --log "$1.log" "$1" "$scenario") || fail "modem_sim did not get ready"
    pids+=("$sim_pid")
}

# The counter of the report at $1 into $count and its text into $doc, without
# a process of our own (the script runs beside what it measures).
count=-1
doc=
read_report() {
    count=-1
    doc=
    [[ -e $1 ]] || return 0
    IFS= read -r -d '' doc <"$1" || true
    if [[ $doc =~ \<cnt\>([0-9]+)\</cnt\> ]]; then
        count=${BASH_REMATCH[1]}
    fi
}

# CPU time of a process and of its children that it has reaped, in ns: the
# scheduler's exact figure for the process, clock ticks for the children.
clk_tck=$(getconf CLK_TCK)
tree_cpu=0
read_tree_cpu() {
    local run stat rest
    read -r run _ <"/proc/$1/schedstat"
    stat=$(<"/proc/$1/stat")
    rest=${stat##*) }
    # fields after the command name: state is field 3, cutime 16, cstime 17
    read -r -a f <<<"$rest"
    tree_cpu=$((run + (f[13] + f[14]) * 1000000000 / clk_tck))
}

child_of() {  # the only child of PID (the command that GNU time runs)
    local i kids
    for ((i = 0; i < 200; i++)); do
        kids=$(<"/proc/$1/task/$1/children") || true
        if [[ -n $kids ]]; then
            echo "${kids%% *}"
            return 0
        fi
        nap 0.005
    done
    fail "no child of $1"
}

# launch NAME REPORT COMMAND...: starts COMMAND under GNU time (for the
# largest process of its tree) and records it for watch.
declare -A file_of pid_of timer_of state_of start_of cpu_of hwm_of tree_of anon_of file_kb_of
launch() {
    local name=$1
    file_of[$name]=$2
    shift 2
    rm -f "${file_of[$name]}" "${file_of[$name]}.tmp"
    /usr/bin/time -f '%M' -o "$dir/$name.time" "$@" &
    timer_of[$name]=$!
    pids+=("$!")
    pid_of[$name]=$(child_of "${timer_of[$name]}")
    pids+=("${pid_of[$name]}")
    state_of[$name]=start
}

# watch NAME...: until each report's counter has gone from 1 to 1 + cycles;
# then CPU per cycle over those cycles into cpu_of, the CPU of each of those
# cycles into $dir/NAME.cycles (one ns figure a line), VmHWM into hwm_of, the
# largest process into tree_of, the last document into $dir/NAME.doc; the
# command is stopped. Reports are looked at every 5 ms: a sample falls in the
# idle time after a report, well before the next cycle does anything.
declare -A last_count_of last_cpu_of
watch() {
    local limit=$((SECONDS + 60 + cycles * 3)) busy name
    while :; do
        busy=0
        for name in "$@"; do
            [[ ${state_of[$name]} == finished ]] && continue
            busy=1
            read_report "${file_of[$name]}"
            if [[ ${state_of[$name]} == start ]] && ((count >= 1)); then
                read_tree_cpu "${pid_of[$name]}"
                start_of[$name]=$tree_cpu
                last_count_of[$name]=$count
                last_cpu_of[$name]=$tree_cpu
                : >"$dir/$name.cycles"
                state_of[$name]=end
            elif [[ ${state_of[$name]} == end ]] && ((count > last_count_of[$name])); then
                read_tree_cpu "${pid_of[$name]}"
                echo $(((tree_cpu - last_cpu_of[$name]) / (count - last_count_of[$name]))) \
                    >>"$dir/$name.cycles"
                last_count_of[$name]=$count
                last_cpu_of[$name]=$tree_cpu
                ((count >= 1 + cycles)) || continue
                ((count == 1 + cycles)) || fail "$name: missed the report with counter $((1 + cycles))"
                printf '%s' "$doc" >"$dir/$name.doc"
                cpu_of[$name]=$(((tree_cpu - start_of[$name]) / cycles))
                hwm_of[$name]=$(awk '/^VmHWM:/ { print $2 }' "/proc/${pid_of[$name]}/status")
                anon_of[$name]=$(awk '/^RssAnon:/ { print $2 }' "/proc/${pid_of[$name]}/status")
                file_kb_of[$name]=$(awk '/^RssFile:/ { print $2 }' "/proc/${pid_of[$name]}/status")
                stop "${pid_of[$name]}"
                wait "${timer_of[$name]}" 2>/dev/null || true
                forget "${timer_of[$name]}"
                tree_of[$name]=$(tail -n 1 "$dir/$name.time")
                state_of[$name]=finished
            fi
        done
        ((busy)) || return 0
        ((SECONDS < limit)) || fail "the reports stopped advancing"
        nap 0.005
    done
}

# spread FILE: "mean sd min max" of the ns figures in FILE, in us. The square
# root by Newton's method: BusyBox's awk may be built without sqrt().
spread() {
    awk 'function root(x,   r, i) { if (x <= 0) return 0; r = x
                                    for (i = 0; i < 100; i++) r = (r + x / r) / 2
                                    return r }
         { s += $1; q += $1 * $1; if (NR == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
         END { m = s / NR; v = q / NR - m * m
               printf "%.1f %.1f %.1f %.1f", m / 1000, root(v) / 1000, lo / 1000, hi / 1000 }' "$1"
}

# ---- CPU and memory, and the profile: side by side -----------------------------
# The daemon, the shell poller and the profiled cycle run at the same time, so
# that they share whatever else the machine is doing; each has a simulator of
# its own (a pty serves one poller), all of the same scenario.
echo "== side by side, pause $pause s, $cycles ordinary cycles each:" \
    "cell_poller, shell_poller.sh (dash), cycle profile"
shell_link=$dir/modem-shell
profile_link=$dir/modem-profile
profile_report=$dir/profile.xml
sims=()
for l in "$link" "$shell_link" "$profile_link"; do
    start_sim "$l"
    sims+=("$sim_pid")
done
launch daemon "$report" "$daemon"
launch shell "$shell_report" /bin/sh bench/shell_poller.sh "$shell_link" "$shell_report" "$pause"
rm -f "$profile_report"
"$build/bench/cell_poller_cycle_profile" $((cycles + 2)) "$pause" "$profile_link" \
    "$profile_report" >"$dir/profile.txt" &
profiler=$!
pids+=("$profiler")
watch daemon shell
wait "$profiler" || { cat "$dir/profile.txt" >&2; fail "cycle profile failed"; }
forget "$profiler"
for p in "${sims[@]}"; do
    stop "$p"
done
d_cpu=${cpu_of[daemon]} d_hwm=${hwm_of[daemon]} d_tree=${tree_of[daemon]}
s_cpu=${cpu_of[shell]} s_hwm=${hwm_of[shell]} s_tree=${tree_of[shell]}
# GNU time's figure (the kernel's maxrss at exit) runs a little under VmHWM,
# whose counters /proc sums exactly; each side takes the larger of the two.
d_peak=$((d_hwm > d_tree ? d_hwm : d_tree))
s_peak=$((s_hwm > s_tree ? s_hwm : s_tree))
same_doc=1
cmp -s "$dir/daemon.doc" "$dir/shell.doc" || same_doc=0
cat "$dir/profile.txt"

settle_us=$(awk '/wait: 3 settles/ { printf "%.1f", $6 / 3 }' "$dir/profile.txt")
pause_us=$(awk '/wait: pause/ { print $4 }' "$dir/profile.txt")

# ---- figures and verdicts ------------------------------------------------------
us() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1000 }'; }
ratio=$(awk -v s="$s_cpu" -v d="$d_cpu" 'BEGIN { printf "%.0f", (d > 0 ? s / d : 0) }')
own_line=$(grep '^profile:' "$dir/profile.txt")
own_us=$(awk '{ print $9 }' <<<"$own_line")
prof_total=$(awk '{ print $11 }' <<<"$own_line")
own_pct=$(awk -v o="$own_us" -v t="$prof_total" 'BEGIN { printf "%.1f", 100 * o / t }')
read -r _ d_sd d_lo d_hi <<<"$(spread "$dir/daemon.cycles")"

verdict() { # verdict CONDITION TEXT
    if awk "BEGIN { exit !($1) }"; then echo "PASS $2"; else echo "MISS $2"; fi
}

echo
echo "== figures (pause $pause s, $cycles ordinary cycles, report on $(stat -f -c %T "$dir"), load average at the end $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-40s %12s %13s %7s\n' "" "cell_poller" "shell_poller" "ratio"
printf '%-40s %12s %13s %7s\n' "CPU per cycle, us" "$(us "$d_cpu")" "$(us "$s_cpu")" "${ratio}x"
# The shell's children are counted in clock ticks (10 ms): no spread per cycle.
printf '%-40s %12s %13s\n' "  spread over cycles: sd, us" "$d_sd" "-"
printf '%-40s %12s %13s\n' "  least .. most, us" "$d_lo..$d_hi" "-"
printf '%-40s %12s %13s\n' "VmHWM of the main process, KiB" "$d_hwm" "$s_hwm"
printf '%-40s %12s %13s\n' "largest process of the tree (time), KiB" "$d_tree" "$s_tree"
printf '%-40s %12s %13s %7s\n' "peak memory (larger of the two), KiB" "$d_peak" "$s_peak" \
    "$(awk -v s="$s_peak" -v d="$d_peak" 'BEGIN { printf "%.1fx", s / d }')"
echo "cell_poller resident at the end: ${anon_of[daemon]} KiB anonymous, ${file_kb_of[daemon]} KiB file pages (C library, loader, itself)"
echo "for scale: one settle's wait ${settle_us} us, the pause ${pause_us} us"
echo "same document from both pollers: $([[ $same_doc == 1 ]] && echo yes || echo NO)"
echo
verdict "$ratio >= 100" "CPU per cycle $(us "$d_cpu") us vs shell $(us "$s_cpu") us: ${ratio}x (target >= 100x)"
verdict "$d_peak < $s_peak" "peak memory $d_peak KiB vs shell's largest process $s_peak KiB (target below)"
verdict "$own_us < $d_sd" "own code $own_us us per cycle ($own_pct% of the profiled $prof_total us)\
 vs the cycle-to-cycle spread of the daemon's CPU, sd $d_sd us (target below)"

if [[ $same_doc != 1 ]]; then
    echo "cycle_cost: the pollers' documents differ:" >&2
    diff <(tr -d '\r' <"$dir/daemon.doc") <(tr -d '\r' <"$dir/shell.doc") >&2 || true
    exit 1
fi
