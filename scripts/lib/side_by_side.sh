# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Sourced by the scripts that build and test several trees (cross targets,
# musl targets, compilers):
#
#   side_by_side [--one-at-a-time] WHAT LOGDIR FN NAME...
#
# runs "FN NAME" for every NAME that is not yet in the array FAILED, all at
# once (or one after the other), each with its output appended to
# LOGDIR/NAME.log. A NAME that passes is named with its log's last "N% tests
# passed" line, if it ran tests, and the tests that passed only on a later
# run (a test preset's repeat until-pass), so that flakiness stays visible;
# one that fails is added to FAILED and shown with the last lines of its
# log. Returns 1 when one failed.
FAILED=()

side_by_side() {
    local serial=0 what dir fn name status=0
    if [[ $1 == --one-at-a-time ]]; then
        serial=1
        shift
    fi
    what=$1 dir=$2 fn=$3
    shift 3
    local names=() pids=()
    for name; do
        [[ " ${FAILED[*]} " == *" $name "* ]] || names+=("$name")
    done
    for name in "${names[@]}"; do
        if ((serial)); then
            "$fn" "$name" >>"$dir/$name.log" 2>&1
            _side_by_side_verdict "$?" "$name" "$what" "$dir/$name.log" || status=1
        else
            "$fn" "$name" >>"$dir/$name.log" 2>&1 &
            pids+=($!)
        fi
    done
    ((serial)) && return "$status"
    local i rc
    for i in "${!names[@]}"; do
        rc=0
        wait "${pids[$i]}" || rc=$?
        _side_by_side_verdict "$rc" "${names[$i]}" "$what" "$dir/${names[$i]}.log" || status=1
    done
    return "$status"
}

_side_by_side_verdict() {
    local rc=$1 name=$2 what=$3 log=$4 passed retried
    if ((rc == 0)); then
        passed=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
        [[ -z $passed ]] && return 0
        retried=$(retried_tests "$log")
        echo "$name: $what: $passed${retried:+ (passed only on a later run: $retried)}"
        return 0
    fi
    FAILED+=("$name")
    echo "=== $name: $what FAILED; last lines of $log:"
    tail -n 60 "$log"
    return 1
}

# retried_tests LOG: the tests that passed only on a later run, from a ctest
# log. A skipped test is no retry; a parametrized one carries
# "# GetParam() = ...".
retried_tests() {
    grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$1" |
        sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u | tr '\n' ' ' | sed 's/ $//' || true
}
