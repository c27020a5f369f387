#!/usr/bin/env bash
# What one page can make the shell hold, measured from /proc: the shell of
# BUILD_DIR, unmodified, in the sandbox of the end-to-end tests, on the page
# of site/ (a 64 Mpx PNG decoded again and again, icon items on one large
# image, a 10 MiB event to 40 listeners, 20,000 menu items and images made
# and closed). Prints the UI process's RSS before and after each case, its
# peak and PSS, beside the red team's figures. See bench/hostile/README.md.
#
# usage: bench/hostile/hostile_bench.sh BUILD_DIR [--runs N] [--out OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build=$(readlink -f "$1")
shift
out=$build/hostile
rest=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(readlink -m "${2:?}"); shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
mkdir -p "$out"
exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb -- \
  python3 "$here/hostile.py" --build "$build" --out "$out" "${rest[@]}"
