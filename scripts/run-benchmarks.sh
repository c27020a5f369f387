#!/usr/bin/env bash
# Runs every Google Benchmark binary of a build and prints the medians.
# Usage: scripts/run-benchmarks.sh <build-dir> [extra benchmark flags]
set -euo pipefail
build=${1:?usage: run-benchmarks.sh <build-dir>}
shift
for bench in $(find "$build/bench" -type f -executable -name '*_bench' ! -name startup_bench | sort); do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
           --benchmark_display_aggregates_only=true "$@" 2>&1 | grep -E '_median|^Benchmark|^-'
done
