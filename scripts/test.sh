#!/usr/bin/env bash
# Sets everything up and runs every test except the benchmarks and the soak
# campaign (scripts/soak.sh), then the unit and command tests once more
# under the sanitizers (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Root's compilers and tests keep their temporary files in folders of
# root's own: a TMPDIR of the caller's (a folder another user may own, whose
# entries that user can swap) is not followed.
unset TMPDIR TMP TEMP TEMPDIR TEST_TMPDIR
bash scripts/setup.sh
rc=0
ctest --test-dir build -LE 'bench|soak' --output-on-failure -j"$(nproc)" --timeout 600 || rc=1
bash scripts/sanitize.sh || rc=1
exit $rc
