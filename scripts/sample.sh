#!/usr/bin/env bash
# Builds, then runs a sample backup in a scratch folder: a small user file
# and its two companions, a tarnweld.cfg with the ZIP key, one run of the
# backup driver on this terminal, and a listing of the archive it made.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"

scratch=$(mktemp -d /tmp/tarnweld-sample.XXXXXX)
mkdir -p "$scratch/data" "$scratch/backup"
printf 'alice\r\nbob\r\n' >"$scratch/data/users"
printf '[users]\r\ncount=2\r\n' >"$scratch/data/users.inf"
head -c 20000 /dev/urandom >"$scratch/data/users.ibk"
printf '%s\r\n' "$scratch/backup/" "$scratch/data/users" "USERS" "ZIP" >"$scratch/tarnweld.cfg"

cd "$scratch"
"$top/build/bin/tarnweld" "$@"

echo
echo "Backup folder $scratch/backup:"
ls -l "$scratch/backup"
for zip in "$scratch"/backup/*.zip; do
  [ -e "$zip" ] && unzip -l "$zip"
done
