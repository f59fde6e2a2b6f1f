#!/bin/bash
# Runs every benchmark (CTest label `bench`) once, one after another, and
# keeps each one's whole output with the machine's load before and after it
# and its duration, for the table of bench/README.md.
#
#   bash bench/run_all.sh [BUILD_DIR [LOG_DIR]]
#
# BUILD_DIR defaults to ./build, LOG_DIR to BUILD_DIR/bench-logs.  Needs
# root (most benchmarks run in the sandbox or the cluster simulator).
# Prints one summary line a benchmark as it ends; LOG_DIR/summary.txt keeps
# them.  Exits 1 when any benchmark failed (a skipped one, status 77, is
# named as skipped).
set -u
build=${1:-build}
logs=${2:-$build/bench-logs}
mkdir -p "$logs"
summary=$logs/summary.txt
: > "$summary"

load() { cut -d' ' -f1-3 /proc/loadavg; }

mapfile -t names < <(ctest --test-dir "$build" -N -L bench | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ ${#names[@]} -eq 0 ]; then
    echo "run_all: no benchmarks in $build (configured with BUILD_TESTING?)" >&2
    exit 1
fi
echo "run_all: ${#names[@]} benchmarks, $(date -u '+%F %T') UTC, load $(load)" | tee -a "$summary"
failed=0
start=$(date +%s)
for name in "${names[@]}"; do
    before=$(load)
    t0=$(date +%s)
    ctest --test-dir "$build" -R "^${name}\$" -V --timeout 3600 > "$logs/$name.log" 2>&1
    rc=$?
    t1=$(date +%s)
    after=$(load)
    if grep -q "\*\*\*Skipped\|Not Run" "$logs/$name.log"; then
        verdict=skipped
    elif [ $rc -eq 0 ]; then
        verdict=ran
    else
        verdict=FAILED
        failed=1
    fi
    printf '%-18s %-8s %5ds  load before %s, after %s\n' "$name" "$verdict" $((t1 - t0)) "$before" "$after" |
        tee -a "$summary"
done
echo "run_all: done in $(( $(date +%s) - start ))s, load $(load)" | tee -a "$summary"
exit $failed
