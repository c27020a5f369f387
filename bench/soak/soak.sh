#!/usr/bin/env bash
# The soak run: the shell of BUILD_DIR, unmodified, in the sandbox of the
# end-to-end tests, driven through a day's worth of work by the pages of the
# soak site, sampled every few seconds. Writes soak.csv, soak.png,
# figures.json and the logs to OUT_DIR (default BUILD_DIR/soak) and exits 0
# when every check passed. See bench/soak/README.md.
#
# usage: bench/soak/soak.sh BUILD_DIR [--short] [--out OUT_DIR] [soak.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build=$(readlink -f "$1")
shift
profile=full
out=$build/soak
rest=()
while [ $# -gt 0 ]; do
  case $1 in
    --short) profile=short; shift ;;
    --out) out=$(readlink -m "${2:?}"); shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
[ "$profile" = short ] && [ "$out" = "$build/soak" ] && out=$build/soak-short
mkdir -p "$out"
exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb -- \
  python3 "$here/soak.py" --build "$build" --out "$out" --profile "$profile" "${rest[@]}"
