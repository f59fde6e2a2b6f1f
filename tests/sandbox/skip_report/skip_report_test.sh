#!/usr/bin/env bash
# A one-process test binary (cl_add_gtest ONE_PROCESS) is one CTest test for
# all its cases: CTest reports it as passed when every case passed, as
# skipped when some case skipped and none failed, and as failed when a case
# failed, whatever else was skipped.  CTest runs the probe's own
# registration (its folder's CTestTestfile.cmake, copied to scratch so that
# CTest's records stay out of the build tree).
# Usage: skip_report_test.sh <ctest> <the probe's build folder>
# Exit 77 (skipped) without root: the probe then skips as a whole.
set -euo pipefail
ctest=$1 probe_dir=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root; skipped"; exit 77; }
# CTest runs what the scratch folder holds as root: the folder is root's own
# (0700) in the build tree, whatever TMPDIR names, and no program started
# here follows a TMPDIR of the caller's either.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR
scratch=$(mktemp -d "$probe_dir/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$probe_dir/CTestTestfile.cmake" "$scratch/"
grep -q 'SKIP_RETURN_CODE' "$scratch/CTestTestfile.cmake" ||
  { echo "the probe's registration has no skip status"; exit 1; }

rc=0
# asked cases | CTest's verdict | listed as not run
while IFS='|' read -r asked verdict not_run; do
  out=$(CL_SKIP_PROBE="$asked" "$ctest" --test-dir "$scratch" 2>&1) || true
  line=$(grep -E '^ *1/1 Test +#1: skip_report_probe_test ' <<< "$out" || true)
  if ! grep -qE -- "[ .]$verdict " <<< "$line"; then
    echo "FAIL: cases asked to '${asked}': expected '$verdict', CTest printed:"; echo "$out"; rc=1; continue
  fi
  if [ "$not_run" = yes ] && ! grep -q 'skip_report_probe_test (Skipped)' <<< "$out"; then
    echo "FAIL: cases asked to '${asked}': not listed among the tests that did not run:"; echo "$out"; rc=1
  fi
  echo "cases asked to '${asked}': $(sed 's/.*skip_report_probe_test \.*//' <<< "$line")"
done <<'TABLE'
|Passed|no
skip|\*\*\*Skipped|yes
fail|\*\*\*Failed|no
skip fail|\*\*\*Failed|no
TABLE
exit $rc
