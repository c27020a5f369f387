#!/usr/bin/env bash
# Whole-process start-up benchmark of the shell against the bare WebKitGTK
# floor, in the e2e sandbox. See bench/startup/README.md.
#
# usage: startup-bench.sh BUILD_DIR [--sandboxed-floor] [startup_bench options]
#                         [-- PROGRAM [ARG...]]
#
# BUILD_DIR is a configured and built tree (best a Release one, as `make
# bench` makes). PROGRAM defaults to BUILD_DIR/src/vorpel-dovuva; to measure
# the floor against itself, give its own path. --sandboxed-floor runs the
# floor's web processes in WebKit's sandbox, as the shell runs its own.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [options] [-- PROGRAM [ARG...]]" >&2; exit 2; }
build=$(readlink -f "$1")
shift

options=()
floor_options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  if [ "$1" = --sandboxed-floor ]; then floor_options+=(--sandbox); else options+=("$1"); fi
  shift
done
[ "${1-}" = "--" ] && shift
program=("$@")
[ ${#program[@]} -gt 0 ] || program=("$build/src/vorpel-dovuva")

find_tool() {
  local candidate
  for candidate in "$build/bench/startup/$1" "$build/tests/e2e/startup/$1"; do
    [ -x "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "startup-bench: $1 not built in $build (cmake --build $build --target $1)" >&2
  exit 1
}
driver=$(find_tool startup_bench)
floor=$(find_tool bare_webkit)

# The sandbox must map the host the shell was built for.
host=$(sed -n 's/^VORPEL_PRODUCTION_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
exec "$here/run-in-sandbox.sh" --production-host "${host:-vorpeldovuva.com}" -- \
  "$driver" ${options[@]+"${options[@]}"} -- "$floor" ${floor_options[@]+"${floor_options[@]}"} \
  -- "${program[@]}"
