#!/usr/bin/env bash
# Sets everything up and runs every test except the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build -LE bench --output-on-failure -j"$(nproc)" --timeout 600
