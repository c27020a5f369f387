#!/usr/bin/env bash
# What each process of the shell is, and what it costs, beside the floor's
# (bare_webkit): each program shows a page that reports its load event, in
# the sandbox of the end-to-end tests; half a second after the report, every
# process of its tree is listed from /proc with its parent, its start after
# the program's (in clock ticks of 10 ms), its CPU time so far, VmHWM, VmRSS
# and Pss (smaps_rollup). Run RUNS times each, alternating; prints each run's
# list and, per process name, the medians.
#
# usage: bench/startup/processes.sh BUILD_DIR [--runs N]     (default 3)
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/../..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,10s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  host=$(sed -n 's/^VORPEL_PRODUCTION_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
  exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host "${host:-vorpeldovuva.com}" --xvfb \
    -- "$self" --inside "$build" "${host:-vorpeldovuva.com}" "$@"
fi
build=$2
host=$3
shift 3
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    *) echo "processes.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench_name=processes.sh
empty=$VORPEL_E2E_DIR/empty-site
mkdir -p "$empty/$host"
cat > "$empty/$host/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Processes</title><script src="/__harness.js"></script></head>
<body><p>A page that reports its load event.</p>
<script>addEventListener('load', () => report({ kind: 'figures' }));</script></body></html>
HTML
site_sources=("$empty")
# shellcheck source=../shell_site.sh
. "$root/bench/shell_site.sh"
floor=$build/bench/startup/bare_webkit
[ -x "$floor" ] || floor=$build/tests/e2e/startup/bare_webkit
table=$VORPEL_E2E_DIR/processes

# Every process under $1 (itself included), depth first.
tree() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}

describe() {  # who run pid
  local who=$1 run=$2 top=$3 pid ticks=$(getconf CLK_TCK) top_start
  top_start=$(awk '{ print $22 }' "/proc/$top/stat")
  for pid in $(tree "$top"); do
    [ -r "/proc/$pid/status" ] || continue
    awk -v who="$who" -v run="$run" -v pid="$pid" -v top_start="$top_start" -v ticks="$ticks" '
      FILENAME ~ /stat$/ { sub(/^.*\) /, ""); ppid = $2; cpu = ($12 + $13) * 1000 / ticks
                           start = ($20 - top_start) * 1000 / ticks }
      FILENAME ~ /status$/ && /^Name:/ { name = $2 }
      FILENAME ~ /status$/ && /^VmHWM:/ { hwm = $2 }
      FILENAME ~ /status$/ && /^VmRSS:/ { rss = $2 }
      FILENAME ~ /smaps_rollup$/ && /^Pss:/ { pss = $2 }
      END { printf "%s %s %s %s %s %d %d %.1f %.1f %.1f\n", who, run, pid, ppid, name, start, cpu,
                   hwm / 1024, rss / 1024, pss / 1024 }' \
      "/proc/$pid/stat" "/proc/$pid/status" "/proc/$pid/smaps_rollup" 2>/dev/null || true
  done
}

run_one() {  # who run command...
  local who=$1 run=$2 from pid
  shift 2
  fresh_home
  from=$(($(wc -l < "$log") + 1))
  "$@" 2>/dev/null &
  pid=$!
  if await_report '"kind":"figures"' "$from" > /dev/null; then
    sleep 0.5
    describe "$who" "$run" "$pid" >> "$table"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

: > "$table"
for ((r = 1; r <= runs; ++r)); do
  if ((r % 2)); then run_one floor "$r" "$floor" "https://$host/"; run_one shell "$r" "$shell"
  else run_one shell "$r" "$shell"; run_one floor "$r" "$floor" "https://$host/"; fi
done
echo "who run pid ppid name start_ms cpu_ms VmHWM_MiB VmRSS_MiB Pss_MiB"
cat "$table"
python3 - "$table" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    who, run, pid, ppid, name, start, cpu, hwm, rss, pss = line.split()
    key = (who, name)
    rows.setdefault(key, []).append((int(start), int(cpu), float(hwm), float(rss), float(pss)))
print("\nper program and process name, medians over every such process of all runs"
      " (count: how many there were in all):")
print(f"{'program':8}{'process':22}{'count':>6}{'start ms':>10}{'cpu ms':>8}{'VmHWM':>9}{'VmRSS':>9}{'Pss':>8}")
for (who, name), values in sorted(rows.items()):
    column = lambda i: statistics.median(v[i] for v in values)
    print(f"{who:8}{name:22}{len(values):>6}{column(0):>10.0f}{column(1):>8.0f}{column(2):>9.1f}"
          f"{column(3):>9.1f}{column(4):>8.1f}")
PY
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
