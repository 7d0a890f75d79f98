#!/usr/bin/env bash
# Builds everything and runs every test, with warnings as errors:
# - the main build (g++, RelWithDebInfo) in build/, the fuzz targets for a
#   fixed time each (FUZZ_SECONDS, default 30), then the whole suite there;
# - the whole suite again in a clang++ Release build, build-clang/;
# - every other build users run (Debug, Release and RelWithDebInfo with
#   both compilers) must build, in build-check/.
# JOBS sets the number of parallel jobs, every core by default.
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS="${JOBS:-$(nproc)}"
scripts/build.sh -DTARNWELD_WERROR=ON

# Quiet unless it fails: then the whole log.
build_with() {  # FOLDER COMPILER TYPE
  mkdir -p "$1"
  if ! { cmake -S . -B "$1" -DCMAKE_CXX_COMPILER="$2" -DCMAKE_BUILD_TYPE="$3" -DTARNWELD_WERROR=ON &&
         cmake --build "$1" -j"$JOBS"; } >"$1/build.log" 2>&1; then
    cat "$1/build.log" >&2
    echo "test: the $2 $3 build failed" >&2
    exit 1
  fi
  echo "test: $2 $3 build in $1: ok"
}

build_with build-clang clang++ Release
for compiler in g++ clang++; do
  for type in Debug Release RelWithDebInfo; do
    case "$compiler/$type" in
      g++/RelWithDebInfo | clang++/Release) ;;  # built above, and tested
      *) build_with "build-check/$compiler-$type" "$compiler" "$type" ;;
    esac
  done
done

fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds"
fi
for dir in build build-clang; do
  echo "test: the suite in $dir"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600)
done
