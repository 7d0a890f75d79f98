#!/bin/sh
# debian_changelog.sh CHANGELOG.md MAINTAINER OUTPUT
# Writes CHANGELOG.md in Debian's changelog format, which the package's
# changelog.gz must have: an entry for each "## VERSION (YYYY-MM-DD)"
# heading, its "- " items as "  * " items with their continuation lines,
# and MAINTAINER with the day as the entry's trailer. Comments and other
# text between the headings are left out.
set -eu
md=$1 maintainer=$2 out=$3

version='' day=''
finish() {
  [ -n "$version" ] || return 0
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$day 12:00")"
}
{
  while IFS= read -r line; do
    case $line in
      '## '*)
        if [ -n "$version" ]; then finish; echo; fi
        version=${line#'## '} version=${version%% *}
        day=${line##*'('} day=${day%')'}
        printf 'tarnweld (%s) unstable; urgency=medium\n\n' "$version"
        ;;
      '- '*) [ -z "$version" ] || printf '  * %s\n' "${line#'- '}" ;;
      '  '[!\ ]*) [ -z "$version" ] || printf '  %s\n' "$line" ;;
    esac
  done
  finish
} <"$md" >"$out.tmp"
mv "$out.tmp" "$out"
