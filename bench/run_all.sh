#!/bin/bash
# Runs every benchmark (CTest label `bench`) once, one after another, and
# keeps each one's whole output with the machine's load before and after it
# and its duration, for the table of bench/README.md.
#
#   bash bench/run_all.sh [BUILD_DIR [LOG_DIR [REGEX]]]
#
# BUILD_DIR defaults to ./build, LOG_DIR to BUILD_DIR/bench-logs; REGEX,
# when given, runs only the benchmarks whose names match it.  Needs root
# (most benchmarks run in the sandbox or the cluster simulator).  The
# benchmarks' commands are read from CTest once (its test list is slow to
# read on a loaded machine) and run as CTest would run them: in their
# folder, status 77 a skip.  Prints the commit, the date and the load at
# the start and at the end, one summary line a benchmark as it ends, and
# at the end every goal's verdict line that each benchmark printed (or that
# it printed none); LOG_DIR/summary.txt keeps them.  Exits 1 when any
# benchmark failed.
set -u
build=${1:-build}
logs=${2:-$build/bench-logs}
only=${3:-.}
mkdir -p "$logs"
summary=$logs/summary.txt
: >> "$summary"

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The commit of the tree this script belongs to ("-dirty" with changes not
# committed), the time and the load: what the table must name.
src=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$src" describe --always --dirty --abbrev=12 2>/dev/null || echo unknown)
stamp() { echo "commit $commit, $(date -u '+%F %T') UTC, load $(load)"; }

# One line a benchmark: name, timeout, folder, then the command's words,
# separated by tabs.
# (cmake reads CTest's list: nothing but bash, cmake and the build is needed.)
ctest --test-dir "$build" --show-only=json-v1 -L bench -R "$only" > "$logs/tests.json"
list=$(cmake -DLIST="$logs/tests.json" -DFORM=run -P "$src/scripts/ctest_list.cmake")
if [ -z "$list" ]; then
    echo "run_all: no benchmarks in $build (configured with BUILD_TESTING?)" >&2
    exit 1
fi
echo "run_all: $(printf '%s\n' "$list" | wc -l) benchmarks of $build, $(stamp)" | tee -a "$summary"
failed=0
start=$(date +%s)
while IFS=$'\t' read -r -a words; do
    name=${words[0]} limit=${words[1]} dir=${words[2]}
    before=$(load)
    t0=$(date +%s)
    (cd "$dir" && timeout "$limit" "${words[@]:3}") > "$logs/$name.log" 2>&1 < /dev/null
    rc=$?
    t1=$(date +%s)
    case $rc in
        0) verdict=ran ;;
        77) verdict=skipped ;;
        124) verdict=TIMEOUT; failed=1 ;;
        *) verdict="FAILED($rc)"; failed=1 ;;
    esac
    printf '%-18s %-10s %5ds  load before %s, after %s\n' "$name" "$verdict" $((t1 - t0)) "$before" "$(load)" |
        tee -a "$summary"
done <<< "$list"
echo "run_all: done in $(( $(date +%s) - start ))s, $(stamp)" | tee -a "$summary"
# Every goal's verdict as the benchmarks printed it ("verdict: ...: met",
# "missed" or "not judged"; bench/include/bench_verdict.h), a benchmark's
# lines under its name: what the table's column of verdicts states.
{
    echo "run_all: the verdicts printed"
    while IFS=$'\t' read -r -a words; do
        name=${words[0]}
        lines=$(grep -a '^verdict: ' "$logs/$name.log" 2>/dev/null | sed 's/^verdict: /  /')
        if [ -n "$lines" ]; then
            printf '%s\n%s\n' "$name" "$lines"
        else
            echo "$name (no verdict printed)"
        fi
    done <<< "$list"
} | tee -a "$summary"
exit $failed
