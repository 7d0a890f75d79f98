#!/usr/bin/env bash
# Builds everything and runs every test, with warnings as errors:
# - the main build (g++, RelWithDebInfo) in build/, the fuzz targets for a
#   fixed time each (FUZZ_SECONDS, default 30), then the whole suite there,
#   twice: the second time with every cache of the host layer off
#   (TARNWELD_CACHES=off, see host/include/host/caches.h);
# - the whole suite again in a clang++ Release build, build-clang/;
# - every other build users run (Debug, Release and RelWithDebInfo with
#   both compilers) must build its programs, in build-check/ (the tests
#   are left out there: the four builds that run them compile them with
#   both compilers, at -O2 and without, warnings as errors).
# - the build Debian's tools make (dpkg-buildflags' flags), build-deb/,
#   runs the whole suite too; the packages of build/ and build-deb/ must
#   pass lintian and their programs hardening-check
#   (scripts/package_check.sh).
# - the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#   build-asan/ (see the block at the end).
# - first of all, the house style: every C++ file as clang-format leaves it
#   (.clang-format at the root).
# JOBS sets the number of parallel jobs, every core by default.
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS="${JOBS:-$(nproc)}"
scripts/deps.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
scripts/build.sh -DTARNWELD_WERROR=ON

# Quiet unless it fails: then the whole log.
build_with() {  # FOLDER COMPILER TYPE [CMAKE OPTION...]
  local started=$SECONDS
  mkdir -p "$1"
  if ! { cmake -S . -B "$1" -DCMAKE_CXX_COMPILER="$2" -DCMAKE_BUILD_TYPE="$3" -DTARNWELD_WERROR=ON "${@:4}" &&
         cmake --build "$1" -j"$JOBS"; } >"$1/build.log" 2>&1; then
    cat "$1/build.log" >&2
    echo "test: the $2 $3 build failed" >&2
    exit 1
  fi
  echo "test: $2 $3 build in $1: ok ($((SECONDS - started)) s)"
}

build_with build-clang clang++ Release
for compiler in g++ clang++; do
  for type in Debug Release RelWithDebInfo; do
    case "$compiler/$type" in
      g++/RelWithDebInfo | clang++/Release) ;;  # built above, and tested
      *) build_with "build-check/$compiler-$type" "$compiler" "$type" -DTARNWELD_TESTS=OFF ;;
    esac
  done
done

# As debhelper builds: dpkg-buildflags' flags (CMake reads no CPPFLAGS, so
# they join CXXFLAGS), build type None, the commit's time for anything
# that would take the clock's. In a subshell, so that no later build
# takes these flags from the environment.
(
  eval "$(dpkg-buildflags --export=sh)"
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  build_with build-deb g++ None -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
  scripts/package_check.sh build build-deb
)

fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds"
fi
for dir in build build-clang build-deb; do
  echo "test: the suite in $dir"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600)
done
echo "test: the suite in build with the caches off"
(cd build && TARNWELD_CACHES=off ctest --output-on-failure -j"$JOBS" --timeout 600)

# ---- sanitizers: begin ------------------------------------------------------
# The whole suite once more with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, clang++ (g++ 12 gives false
# -Wmaybe-uninitialized inside std::regex under the sanitizers). Every
# program the tests start is sanitized too, and many of them run where
# nobody looks at their exit status or their standard error (tesslan under
# the driver), so the reports go to files, and any file fails the run.
# Hardening is off: the sanitizers check more, and fortified calls would
# hide accesses from them.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
build_with build-asan clang++ RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DTARNWELD_STATIC_RUNTIME=OFF \
  -DTARNWELD_HARDENING=OFF
reports="$PWD/build-asan/reports"
rm -rf "$reports"
mkdir -p "$reports"
echo "test: the suite in build-asan"
# Left out: bench_smoke counts tesslan's system calls under strace, and
# LeakSanitizer does not run under ptrace; its figures would mean nothing
# in this build anyway.
status=0
(cd build-asan &&
  ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:log_exe_name=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_exe_name=1:log_path=$reports/ubsan" \
  ctest --output-on-failure -j"$JOBS" --timeout 600 -E '^bench_smoke$') || status=$?
# One fault in a program that many tests run gives a report each: the
# first few show it.
found=("$reports"/*)
if [ -e "${found[0]}" ]; then
  for report in "${found[@]:0:3}"; do
    echo "== $report" >&2
    cat "$report" >&2
  done
  echo "test: ${#found[@]} sanitizer reports in $reports (the first above)" >&2
  exit 1
fi
[ "$status" = 0 ] || exit "$status"
# ---- sanitizers: end --------------------------------------------------------
echo "test: all passed ($((SECONDS / 60)) min $((SECONDS % 60)) s)"
