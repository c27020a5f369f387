#!/usr/bin/env bash
# The settled table: every shell/floor figure from interleaved pairs, with
# the median ratio and the spread of the per-pair ratios, so that the noise
# of a shared machine shows next to each figure.
#
#   start-up: startup_bench, N measured rounds in ABBA order; round k's floor
#             (bare_webkit) and shell runs are pair k. Time to the page's load
#             event, sum of VmHWM, PSS after load. Then N more rounds against
#             bare_webkit --sandbox, whose web processes run in WebKit's
#             sandbox as the shell's do: what the shell costs beyond it.
#   bridge:   N pairs of bare_bridge --transport extension and the shell on
#             shell-bench.js, the first of each pair taking turns. Sequential
#             round trip (page-side mean) and burst of 10,000 calls.
#   modules:  one shell run on modules-bench.js after each bridge pair; each
#             module command's round trip over plugin:app|version's in the
#             same run.
#
# Prints the table and writes it to BUILD_DIR/bench-table.txt, every ratio
# to BUILD_DIR/bench-table.csv and the raw figures beside them.
#
# usage: bench/settle.sh BUILD_DIR [--pairs N]      (N >= 1, default 9)
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,19s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  pairs=9
  while [ $# -gt 0 ]; do
    case $1 in
      --pairs) pairs=${2:?}; shift 2 ;;
      *) echo "settle.sh: unknown option $1" >&2; exit 2 ;;
    esac
  done
  raw=$build/bench-raw
  rm -rf "$raw"
  mkdir -p "$raw"
  started=$(date +%s)
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "settle.sh: $pairs start-up pairs" >&2
  "$root/scripts/e2e/startup-bench.sh" "$build" --runs "$pairs" --warmup 1 --csv "$raw/startup.csv" \
    > "$raw/startup.out" 2> "$raw/startup.err" || echo "settle.sh: some start-up runs failed" >&2
  echo "settle.sh: $pairs start-up pairs against the sandboxed floor" >&2
  "$root/scripts/e2e/startup-bench.sh" "$build" --sandboxed-floor --runs "$pairs" --warmup 1 \
    --csv "$raw/startup-sandboxed.csv" > "$raw/startup-sandboxed.out" \
    2> "$raw/startup-sandboxed.err" || echo "settle.sh: some start-up runs failed" >&2
  echo "settle.sh: $pairs bridge pairs and module runs" >&2
  "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb \
    -- "$self" --inside "$build" "$pairs" "$raw" || echo "settle.sh: some bridge runs failed" >&2
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  python3 "$here/settle_table.py" "$raw" "$build/bench-table.txt" "$build/bench-table.csv" \
    "load average $load_before at the start, $load_after at the end; $(($(date +%s) - started)) s"
  exit 0
fi
build=$2
pairs=$3
raw=$4

bench_name=settle.sh
site_sources=("$root/bench/bridge/site" "$root/bench/modules/site")
# shellcheck source=shell_site.sh
. "$root/bench/shell_site.sh"
echo '{}' > "$site/vorpeldovuva.com/mode.json"
# The shell always opens the site's start page: each run puts the page it
# needs there.
cp "$root/bench/bridge/site/vorpeldovuva.com/index.html" "$VORPEL_E2E_DIR/bridge-index.html"
cp "$root/bench/modules/site/vorpeldovuva.com/index.html" "$VORPEL_E2E_DIR/modules-index.html"

run_floor() {  # pair
  fresh_home
  "$floor" --transport extension https://vorpeldovuva.com/bench.html 2>/dev/null |
    awk -v pair="$1" '$2 == "sequential_page_mean_us" { print "bridge floor " pair " sequential " $3 }
                      $2 == "burst_calls_per_s" { print "bridge floor " pair " burst " $3 }' >> "$results"
}

run_shell_bridge() {  # pair
  cp "$VORPEL_E2E_DIR/bridge-index.html" "$site/vorpeldovuva.com/index.html"
  run_shell_for_figures "
import json, statistics, sys
f = json.load(sys.stdin)
print('bridge shell $1 sequential', f['sequential_page_mean_us'])
print('bridge shell $1 burst', statistics.median(f['burst_calls_per_s']))"
}

run_shell_modules() {  # pair
  cp "$VORPEL_E2E_DIR/modules-index.html" "$site/vorpeldovuva.com/index.html"
  run_shell_for_figures "
import json, statistics, sys
f = json.load(sys.stdin)
for name, values in f['round_trip_us'].items():
    print('modules shell $1', name, statistics.median(values))"
}

for ((pair = 1; pair <= pairs; ++pair)); do
  if ((pair % 2)); then run_floor "$pair"; run_shell_bridge "$pair"
  else run_shell_bridge "$pair"; run_floor "$pair"; fi
  run_shell_modules "$pair"
  echo "settle.sh: pair $pair of $pairs done" >&2
done
cp "$results" "$raw/pairs.txt"
