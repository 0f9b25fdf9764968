#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Builds the libFuzzer targets in fuzz/ with the fuzz preset (clang 14, ASan +
# UBSan with the options of cmake/sanitizers.cmake, the core instrumented
# too), replays their seed corpora (ctest --preset fuzz) and runs every target
# at once for SECONDS each (default 60), sharing the cores between them
# (FUZZ_JOBS=N sets the jobs per target). Exits non-zero on any finding.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# The working corpus grows in $RUN/work/<target> ($RUN: BUILD_DIR, default
# build/fuzz, the preset's tree), seeded from fuzz/corpus/<target>; findings
# go to $RUN/findings/<run time>/. A summary of each run is printed and kept
# in $RUN/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(fuzz_report fuzz_fields)
[[ $SECONDS_EACH =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2; }

source scripts/lib/packages.sh
ensure_group build fuzz

BUILD=build/fuzz
RUN=${BUILD_DIR:-$BUILD}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-$(nproc)}"
ctest --preset fuzz

# Each target gets an equal share of the cores (or FUZZ_JOBS jobs), at least one.
jobs=${FUZZ_JOBS:-$((${JOBS:-$(nproc)} / ${#TARGETS[@]}))}
((jobs >= 1)) || jobs=1

findings_dir="$RUN/findings/$(date -u +%Y%m%dT%H%M%SZ)"
mkdir -p "$findings_dir"
pids=()
for t in "${TARGETS[@]}"; do
    work="$RUN/work/$t"
    mkdir -p "$work"
    cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
    dict=()
    [[ $t == fuzz_report ]] && dict=(-dict=fuzz/report.dict)
    # 24,600 bytes hold the counter, three replies at their read sizes and
    # the separators; anything longer is cut by the target anyway.
    "$BUILD/fuzz/$t" -fork="$jobs" -max_total_time="$SECONDS_EACH" -timeout=10 \
        -rss_limit_mb=2048 -max_len=24600 -print_final_stats=1 "${dict[@]}" \
        -artifact_prefix="$findings_dir/$t-" "$work" >"$RUN/$t.log" 2>&1 &
    pids+=($!)
done

status=0
summary="fuzz run $(date -u +%Y-%m-%dT%H:%MZ) on ${JOBS:-$(nproc)} cores, $SECONDS_EACH s per target, $jobs jobs each"
for i in "${!TARGETS[@]}"; do
    t=${TARGETS[$i]}
    rc=0
    wait "${pids[$i]}" || rc=$?
    last=$(grep -E '^#[0-9]+: cov:' "$RUN/$t.log" | tail -n 1 || true)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    corpus=$(find "$RUN/work/$t" -type f | wc -l)
    findings=$(find "$findings_dir" -name "$t-*" -type f | wc -l)
    summary+=$'\n'"$t: executions ${execs:-?}, coverage ${cov:-?}, corpus $corpus files, findings $findings, exit $rc"
    if ((rc != 0 || findings != 0)); then
        status=1
        echo "=== $t: finding (log $RUN/$t.log)" >&2
        grep -E 'ERROR|runtime error|invariant|differs|SUMMARY|Test unit written' "$RUN/$t.log" | head -n 20 >&2 || true
    fi
done
echo "$summary" | tee "$RUN/summary.txt"
exit "$status"
