#!/usr/bin/env bash
# install_backup.sh CMAKE BUILD_DIR
# Installs the build into a scratch prefix, checks what landed there, then runs
# a NONE and a ZIP backup with the installed tarnweld and only the system's
# folders on PATH, so every program it needs must be found from the prefix.
set -euo pipefail
cmake_cmd=$1 build=$2
# In /tmp, not TMPDIR: the driver's command lines, which carry these paths,
# may be 124 characters at most.
scratch=$(mktemp -d /tmp/twi.XXXXXX)
prefix="$scratch/p"
# What a failed run left is kept to look at.
fail() { echo "install_backup: $* (in $scratch)" >&2; exit 1; }

"$cmake_cmd" --install "$build" --prefix "$prefix" >"$scratch/install.log"

# Exactly the programs, pages and records users get: no test helper comes
# along.
expected="bin/tarnweld
bin/tesslan
libexec/tarnweld/arj
libexec/tarnweld/cmdshell
libexec/tarnweld/pkzip
share/doc/tarnweld/changelog.gz
share/doc/tarnweld/copyright
share/man/man1/tarnweld.1.gz
share/man/man1/tesslan.1.gz"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"
for page in tarnweld tesslan; do
  # man -l formats the file itself; its warnings go to stderr.
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man -l --warnings "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null) ||
      fail "man -l $page.1.gz failed"
    [ -z "$warnings" ] || fail "$page.1.gz: $warnings"
  fi
done
# The changelog in Debian's format, as a package's must be.
if command -v dpkg-parsechangelog >/dev/null; then
  gzip -dc "$prefix/share/doc/tarnweld/changelog.gz" >"$scratch/changelog"
  dpkg-parsechangelog -l "$scratch/changelog" --all >/dev/null 2>"$scratch/changelog.log" ||
    fail "changelog.gz: $(cat "$scratch/changelog.log")"
fi

# A run from cron: no terminal, nothing on standard input, a bare
# environment whose PATH holds only the system's programs (zip among them).
# The sanitizer settings of a sanitized build stay, so its reports are kept.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then sanitizer_env+=("$name=${!name}"); fi
done
run_backup() {  # KEY LAST-LINE -> the backup folder holds what the run left
  local work="$scratch/$1"
  mkdir -p "$work/data" "$work/backup"
  printf 'alice\r\nbob\r\n' >"$work/data/users"
  printf '[users]\r\ncount=2\r\n' >"$work/data/users.inf"
  head -c 20000 /dev/urandom >"$work/data/users.ibk"
  printf '%s\r\n' "$work/backup/" "$work/data/users" "USERS" "$1" >"$work/tarnweld.cfg"
  (cd "$work" && setsid -w env -i PATH=/usr/bin:/bin HOME="$work" "${sanitizer_env[@]}" \
     "$prefix/bin/tarnweld" NODISPLAY </dev/null >"$work/screen.log" 2>&1) ||
    fail "$1 run failed: $(cat "$work/screen.log")"
  grep -q "$2" "$work/screen.log" ||
    fail "$1 run did not finish: $(cat "$work/screen.log")"
}

run_backup NONE "Copied user file .ibk to backup"
work="$scratch/NONE"
for ext in usr inf ibk; do
  copy=$(find "$work/backup" -iname "??-??-??.$ext")
  [ -n "$copy" ] || fail "no dated .$ext copy: $(ls "$work/backup")"
done
cmp "$work/data/users" "$(find "$work/backup" -iname '*.usr')"
cmp "$work/data/users.ibk" "$(find "$work/backup" -iname '*.ibk')"

run_backup ZIP "All user files successfully backed up"
work="$scratch/ZIP"
archive=$(find "$work/backup" -iname '??-??-??.zip')
[ -n "$archive" ] || fail "no archive: $(ls "$work/backup"; cat "$work/screen.log")"
[ "$(ls "$work/backup")" = "$(basename "$archive")" ] || fail "copies left: $(ls "$work/backup")"
members=$(unzip -Z1 "$archive" | LC_ALL=C sort | tr '\n' ' ')
[ "$members" = "USERS USERS.IBK USERS.INF " ] || [ "$members" = "USERS USERS.ibk USERS.inf " ] ||
  fail "archive holds: $members"
unzip -p "$archive" "$(unzip -Z1 "$archive" | grep -i 'ibk$')" | cmp - "$work/data/users.ibk"
rm -rf "$scratch"
echo "install_backup: ok"
