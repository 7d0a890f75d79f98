#!/usr/bin/env bash
# package_check.sh BUILD...
# For each build folder: makes its Debian package (cpack -G DEB), runs
# lintian on it and hardening-check on the programs it installs. Fails on
# any lintian error, on a lintian warning whose tag the README does not
# explain (as `tag`), and on a failed hardening check, with two
# allowances the README explains (Install section):
# - control-flow protection: where the C library's start files carry no
#   CET marking (Debian 12), no program linked with them can; then every
#   object file the build compiled must carry it instead;
# - fortified calls: hardening-check sees only calls the compiler turned
#   into checked ones, and most programs make their fortifiable calls
#   through the system-call seam's pointers or with sizes checked while
#   compiling; the flag is the same for all, so one program of the
#   package with checked calls shows it in effect.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "package_check: $*" >&2; exit 1; }

lint() {  # DEB
  local report kind tag rest status=0
  # lintian says on standard error that it runs as root.
  report=$(lintian --fail-on none "$1" 2>/dev/null)
  while read -r kind _ tag rest; do
    case $kind in
      E:) echo "package_check: lintian error: $tag $rest" >&2; status=1 ;;
      W:) grep -qF "\`$tag\`" README.md ||
            { echo "package_check: lintian warning the README does not explain: $tag $rest" >&2; status=1; } ;;
    esac
  done <<<"$report"
  [ "$status" = 0 ] || fail "lintian on $1"
  echo "package_check: lintian on $1: ok (warnings the README explains: $(grep -c '^W:' <<<"$report" || true))"
}

harden() {  # BUILD PROGRAM...
  local build=$1 options=() fortified=0 program report
  shift
  local start
  start=$(grep -m1 '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" | cut -d= -f2-)
  start=$("$start" -print-file-name=Scrt1.o)
  if ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
    options+=(--nocfprotection)
    local unmarked
    # An object whose source is gone (left by an older tree in a build
    # folder used again) is linked into nothing and is skipped.
    unmarked=$(find "$build" -name '*.o' -path '*/CMakeFiles/*' -exec sh -c \
      'build=$1; shift
       for o; do
         rel=${o#"$build"/}; dir=${rel%%/CMakeFiles/*}; [ "$dir" != "$rel" ] || dir=.
         src=${rel#*/CMakeFiles/*.dir/}; src=${src%.o}
         [ -e "$dir/$src" ] || [ -e "$src" ] || continue
         readelf -n "$o" | grep -q "x86 feature: IBT, SHSTK" || echo "$o"
       done' sh "$build" {} +)
    [ -z "$unmarked" ] || fail "objects without control-flow protection:"$'\n'"$unmarked"
  fi
  for program in "$@"; do
    report=$(hardening-check "${options[@]}" --nofortify "$program") ||
      fail "hardening-check $program:"$'\n'"$report"
    if hardening-check --nocfprotection "$program" | grep -q 'Fortify Source functions: yes'; then
      fortified=1
    fi
  done
  [ "$fortified" = 1 ] || fail "no program of $build has fortified calls"
  echo "package_check: hardening-check on the $# programs of $build: ok"
}

for build in "$@"; do
  rm -f "$build"/tarnweld_*.deb
  (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; fail "cpack in $build"; }
  debs=("$build"/tarnweld_*.deb)
  [ "${#debs[@]}" = 1 ] && [ -e "${debs[0]}" ] || fail "no single package in $build"
  lint "${debs[0]}"
  root="$build/package-root"
  rm -rf "$root"
  dpkg-deb -x "${debs[0]}" "$root"
  mapfile -t programs < <(find "$root" -type f -perm -u+x | LC_ALL=C sort)
  [ "${#programs[@]}" -gt 0 ] || fail "no programs in ${debs[0]}"
  harden "$build" "${programs[@]}"
done
