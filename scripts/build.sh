#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin). Arguments go to
# the configure step (scripts/test.sh adds -DTARNWELD_WERROR=ON); JOBS sets
# the number of parallel jobs, every core by default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELD_WERROR=OFF "$@" >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}"
