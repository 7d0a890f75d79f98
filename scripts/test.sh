#!/usr/bin/env bash
# Builds everything and runs every test: first the fuzz targets for a fixed
# time each (FUZZ_SECONDS, default 30), then the whole suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds"
fi
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
