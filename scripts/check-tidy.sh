#!/usr/bin/env bash
# Fails, with clang-tidy's findings, when a product source (framework/ and
# src/, not tests, benchmarks or data) breaks a check of .clang-tidy.
#
#   scripts/check-tidy.sh [FILE...]     all product sources, or only these
#
# Needs clang-tidy 19 (package clang-tidy-19; older ones cannot read the
# standard library's C++23 headers). The compilation database comes from a
# build folder configured here ($TIDY_BUILD, default build-tidy); configuring
# is enough, nothing is built. $JOBS files are checked at once (default: the
# number of processors). Not part of `make test`: the whole run takes about
# ten minutes of processor time, five minutes on two idle cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TIDY_BUILD:-build-tidy}
jobs=${JOBS:-$(nproc)}

tidy=$(command -v clang-tidy-19 || true)
runner=$(command -v run-clang-tidy-19 || true)
if [ -z "$tidy" ] || [ -z "$runner" ]; then
  echo "check-tidy: clang-tidy-19 is not installed (apt-get install clang-tidy-19)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DVORPEL_BUILD_BENCH=OFF >/dev/null

root=$(pwd)
if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do files+=("$(realpath "$f")"); done
else
  # Every product source in the database: the framework's and the shell's.
  files=("$root/(framework/(src|backends)|src)/.*\.cpp$")
fi

start=$(date +%s)
status=0
"$runner" -clang-tidy-binary "$tidy" -p "$build" -j "$jobs" -quiet "${files[@]}" \
  >"$build/clang-tidy.log" 2>&1 || status=$?
grep -E '(warning|error): ' "$build/clang-tidy.log" | sort -u >&2 || true
echo "check-tidy: $(( $(date +%s) - start )) s, full output in $build/clang-tidy.log"
if [ "$status" -ne 0 ]; then
  echo "check-tidy: findings above" >&2
  exit 1
fi
