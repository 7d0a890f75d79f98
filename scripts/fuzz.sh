#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, runs each for SECONDS
# (default 30) on a scratch copy of its seed corpus, and exits non-zero when
# any of them finds a crash, a leak, a time-out or runs out of memory.
# Findings are kept in build-fuzz/findings/<target>/; running the target
# with the finding's file as its only argument reproduces it.
set -uo pipefail

seconds="${1:-30}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/.." && pwd)"
build="$src/build-fuzz"
corpus="$src/tests/fuzz/corpus"
targets=(fuzz_config fuzz_cmdline fuzz_keys fuzz_copyargs fuzz_drives)

cxx="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (scripts/deps.sh installs it)" >&2
  exit 2
fi

jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build"
# The libraries are built with coverage hooks too, so the fuzzer sees their
# branches and not only those of the target file.
if ! cmake -S "$src" -B "$build" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
      -DTARNWELD_FUZZ=ON -DTARNWELD_HARDENING=OFF -DTARNWELD_WERROR=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "fuzz: configure failed" >&2
  exit 2
fi
if ! cmake --build "$build" -j"$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "fuzz: build failed" >&2
  exit 2
fi
grep -i 'warning:' "$build/build.log" >&2 || true

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnweld-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

failed=0
for target in "${targets[@]}"; do
  max_len=4096
  [ "$target" = fuzz_config ] && max_len=16384
  run="$work/$target"
  findings="$build/findings/$target"
  # Only this run's findings are reported, so only they are kept.
  rm -rf "$findings"
  mkdir -p "$run/corpus" "$run/tmp" "$findings"
  cp -R "$corpus/$target/." "$run/corpus/" 2>/dev/null || true
  log="$build/findings/$target.log"
  # The targets may make scratch files; TMPDIR keeps them in the run folder.
  TMPDIR="$run/tmp" "$build/bin/$target" \
    -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" \
    "$run/corpus" </dev/null >"$log" 2>&1
  status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n1)"
  if [ "$status" -eq 0 ]; then
    echo "$target: ok (${runs:-?} runs, ${cov:-cov: ?})"
  else
    failed=1
    artifact="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n1)"
    kind="$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer): [^ ]*|runtime error: .*|deadly signal|timeout after [0-9]+ seconds|out-of-memory' "$log" || true)"
    echo "$target: FAILED (exit $status) ${kind:-see log}; input ${artifact:-none}; log $log"
    [ -n "$artifact" ] && echo "  reproduce: TMPDIR=\$(mktemp -d) $build/bin/$target $artifact"
  fi
done
exit "$failed"
