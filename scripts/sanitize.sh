#!/usr/bin/env bash
# The memory-checking pass: builds the unit and command tests (and only what
# they need) with AddressSanitizer and UndefinedBehaviorSanitizer in the
# build folder build-asan, and runs them.  Any report fails its test.
# Run after scripts/setup.sh (the packages); scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Root's compilers and tests keep their temporary files in folders of
# root's own: a TMPDIR of the caller's (a folder another user may own, whose
# entries that user can swap) is not followed.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR
dir="$PWD/build-asan"
jobs=$(nproc)
# -O1 keeps the instrumented build quick and the reports exact; line tables
# are enough for the stack traces.
cmake -S . -B "$dir" -DCL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >/dev/null
cmake --build "$dir" --target sanitize_tests -j"$jobs"
ctest --test-dir "$dir" -L 'unit|command' --output-on-failure -j"$jobs" --timeout 600
