#!/usr/bin/env bash
# The main job's build (BUILD_TESTING=OFF) configures, and its targets are
# the installed system and the cluster simulator only: a test, benchmark,
# fuzz target or test double added outside a BUILD_TESTING guard fails here
# (it would make the main job build it, or fail without the test packages).
# Usage: demo_build_test.sh <cmake> <source dir> <scratch build dir>
set -euo pipefail
cmake=$1 src=$2 dir=$3
# The compilers the configure runs keep their temporary files in "/tmp", not
# in a folder of the caller's TMPDIR that another user may own.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR
rm -rf "$dir"
trap 'rm -rf "$dir"' EXIT
if ! "$cmake" -S "$src" -B "$dir" -DBUILD_TESTING=OFF > "$dir.log" 2>&1; then
  cat "$dir.log"; rm -f "$dir.log"; exit 1
fi
rm -f "$dir.log"
targets=$("$cmake" --build "$dir" --target help | sed -n 's/^\.\.\. //p' | sed 's/ .*//')
rc=0
for need in clustersim_prog qnametabedit mondra nodelinkd farm_define hostcmd_run file_transfer; do
  grep -qx "$need" <<< "$targets" || { echo "missing from the main job's build: $need"; rc=1; }
done
# relocate_test is a command of the system, not a test.
extra=$(grep -E '(_test|_tests|_bench|_fuzz|_fuzz_driver|_double|_standin|_seeds)$|^(cl_sandbox_main|cl_test_main|clsim|clstandins|clustersim|webharness|sim_probe)$' <<< "$targets" |
  grep -vx relocate_test || true)
if [ -n "$extra" ]; then
  echo "test targets in the main job's build:"; echo "$extra"; rc=1
fi
exit $rc
