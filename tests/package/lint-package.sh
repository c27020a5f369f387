#!/usr/bin/env bash
# usage: lint-package.sh DEB-DIR ACCEPTED
# Runs lintian on the package in DEB-DIR and shows everything it says. Fails
# on any error, and on any warning whose tag ACCEPTED does not list (one tag
# a line, each with the reason it is kept; # starts a comment).
set -euo pipefail
deb_dir=$1 accepted_file=$2
debs=("$deb_dir"/*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $deb_dir" >&2; exit 1; }

mapfile -t accepted < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$accepted_file")
declare -A is_accepted=()
for tag in "${accepted[@]}"; do is_accepted[$tag]=1; done

# lintian warns when it runs as root; the package it reads is not unpacked
# anywhere that matters.
output=$(lintian --fail-on none --display-info "${debs[0]}" 2>&1 | grep -v '^running with root privileges' || true)
echo "lintian ${debs[0]}:"
echo "${output:-(nothing to report)}"

status=0
while IFS= read -r line; do
  # "E: package: tag [details]" / "W: package: tag [details]"
  [[ $line =~ ^([EW]):\ [^:]+:\ ([^ ]+) ]] || continue
  level=${BASH_REMATCH[1]} tag=${BASH_REMATCH[2]}
  if [ "$level" = E ]; then
    echo "FAIL: lintian error $tag" >&2
    status=1
  elif [ -z "${is_accepted[$tag]-}" ]; then
    echo "FAIL: lintian warning $tag is not among the accepted ones ($accepted_file)" >&2
    status=1
  fi
done <<<"$output"
exit $status
