#!/usr/bin/env bash
# The shell's command bridge against its floor, in one run: the bare
# WebKitGTK program with the same transport and no framework (bare_bridge
# --transport extension) and the shell binary as built, each timing one
# trivial call from the page, in alternating order. Prints the medians and
# the shell/floor ratios; with --memory N also the resident memory of the
# shell's UI and web processes before and after N calls in a row.
#
# usage: bench/bridge/shell_bench.sh BUILD_DIR [--runs N] [--memory N]
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/../..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,9s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb \
    -- "$self" --inside "$build" "$@"
fi
build=$2
shift 2
runs=5
memory=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    --memory) memory=${2:?}; shift 2 ;;
    *) echo "shell_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench_name=shell_bench.sh
site_sources=("$here/site")
# shellcheck source=../shell_site.sh
. "$root/bench/shell_site.sh"
echo '{}' > "$site/vorpeldovuva.com/mode.json"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The web process by its own name: under the web-process sandbox the
# shell's child is bubblewrap, which starts it.
web_process() { pgrep -x -n WebKitWebProces; }

run_floor() {
  fresh_home
  "$floor" --transport extension https://vorpeldovuva.com/bench.html 2>/dev/null |
    awk '$2 == "sequential_page_mean_us" { print "floor sequential " $3 }
         $2 == "burst_calls_per_s" { print "floor burst " $3 }' >> "$results"
}

run_shell() {
  run_shell_for_figures '
import json, sys
f = json.load(sys.stdin)
print("shell sequential", f["sequential_page_mean_us"])
for b in f["burst_calls_per_s"]: print("shell burst", b)'
}

for ((r = 0; r < runs; ++r)); do
  if ((r % 2 == 0)); then run_floor; run_shell; else run_shell; run_floor; fi
done

[ "$runs" -gt 0 ] && python3 - "$results" <<'PY'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    who, what, value = line.split()
    values.setdefault((who, what), []).append(float(value))
def median(who, what):
    v = values.get((who, what), [])
    return statistics.median(v) if v else float("nan")
seq_f, seq_s = median("floor", "sequential"), median("shell", "sequential")
bur_f, bur_s = median("floor", "burst"), median("shell", "burst")
print(f"plugin:app|version, page to native to page (medians over the runs):")
print(f"  sequential round trip: shell {seq_s:.0f} us, floor {seq_f:.0f} us, ratio {seq_s / seq_f:.2f}")
print(f"  burst of 10,000 calls: shell {bur_s:.0f} calls/s, floor {bur_f:.0f} calls/s, "
      f"ratio {bur_s / bur_f:.2f}")
PY
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$memory" -gt 0 ]; then
  echo "{\"memory\": $memory}" > "$site/vorpeldovuva.com/mode.json"
  fresh_home
  from=$(($(wc -l < "$log") + 1))
  "$shell" 2>/dev/null &
  pid=$!
  await_report '"phase":"warm"' "$from" > /dev/null
  web=$(web_process "$pid")
  ui=($(rss_kib "$pid")); webs=($(rss_kib "$web"))
  for quarter in 1 2 3 4; do
    await_report "\"phase\":\"quarter$quarter\"" "$from" > /dev/null
    ui+=($(rss_kib "$pid")); webs+=($(rss_kib "$web"))
  done
  await_report '"phase":"done"' "$from" > /dev/null
  ui+=($(rss_kib "$pid")); webs+=($(rss_kib "$web"))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "resident memory (KiB) over $memory calls in a row: after a warm-up of 500 calls,"
  echo "after each quarter, and after a 2 s pause at the end"
  for who in UI web; do
    if [ "$who" = UI ]; then values=("${ui[@]}"); else values=("${webs[@]}"); fi
    printf '  %-12s %s\n' "$who process:" "${values[*]}"
    echo "  $who growth: first quarter $((values[1] - values[0])) KiB," \
         "last three quarters and the pause $((values[5] - values[1])) KiB"
  done
fi
