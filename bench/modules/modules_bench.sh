#!/usr/bin/env bash
# Module commands in the shell binary against plugin:app|version, and
# image|rgba's byte result against the floor's, in one run: the shell's page
# times rounds of plugin:app|version, window|title, path|join and image|size
# calls taken in turn, and image|rgba of a 1024×1024 image; the floor
# program (bare_bridge --transport extension) times a bare 4 MiB ArrayBuffer
# result over the same transport. Shell and floor alternate. Prints the
# medians, the ratios to app|version and the MB/s.
#
# usage: bench/modules/modules_bench.sh BUILD_DIR [--runs N]
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/../..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,10s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb \
    -- "$self" --inside "$build" "$@"
fi
build=$2
shift 2
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    *) echo "modules_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench_name=modules_bench.sh
# The floor's pages (bench.html) beside this benchmark's start page.
site_sources=("$root/bench/bridge/site" "$here/site")
# shellcheck source=../shell_site.sh
. "$root/bench/shell_site.sh"

run_floor() {
  fresh_home
  "$floor" --transport extension --bytes 4194304 https://vorpeldovuva.com/bench.html 2>/dev/null |
    awk '$2 == "bytes_out_mb_per_s" { print "floor bytes_out " $3 }' >> "$results"
}

run_shell() {
  run_shell_for_figures '
import json, statistics, sys
f = json.load(sys.stdin)
for name, values in f["round_trip_us"].items():
    print("shell", name, statistics.median(values))
print("shell rgba", f["rgba_mb_per_s"])'
}

for ((r = 0; r < runs; ++r)); do
  if ((r % 2 == 0)); then run_floor; run_shell; else run_shell; run_floor; fi
done

python3 - "$results" <<'PY'
import statistics, sys
values = {}
for line in open(sys.argv[1]):
    who, what, value = line.split()
    values.setdefault((who, what), []).append(float(value))
def median(who, what):
    v = values.get((who, what), [])
    return statistics.median(v) if v else float("nan")
base = median("shell", "plugin:app|version")
print("sequential round trip from the page, median over the runs (ratio to app|version):")
for name in ("plugin:app|version", "plugin:window|title", "plugin:path|join", "plugin:image|size"):
    value = median("shell", name)
    print(f"  {name:24} {value:7.0f} us   {value / base:.2f}")
rgba, floor = median("shell", "rgba"), median("floor", "bytes_out")
print("4 MiB byte result (a 1024x1024 image), median over the runs:")
print(f"  image|rgba {rgba:.0f} MB/s, bare ArrayBuffer result (floor) {floor:.0f} MB/s, "
      f"ratio {rgba / floor:.2f}")
PY
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
