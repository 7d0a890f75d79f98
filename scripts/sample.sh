#!/usr/bin/env bash
# Builds, then runs a sample backup in a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
echo "(the backup driver is not built yet)"
