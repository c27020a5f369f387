#!/usr/bin/env bash
# Where a bridge call's time goes: the timeline of one call, hop by hop, in
# the shell and in the floor (bare_bridge --transport extension), from the
# marks of a build configured with -DVORPEL_BRIDGE_TRACE=ON (see
# framework/src/core/bridge/trace.hpp). Both programs run the same page
# calls as the settled benchmark (bench/settle.sh), in alternating order;
# the sequential calls are the ones timed. Prints, per hop, the median over
# the runs of each run's median.
#
# usage: bench/bridge/trace_bench.sh BUILD_DIR [--runs N]     (default 5)
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/../..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,10s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  grep -q '^VORPEL_BRIDGE_TRACE:BOOL=ON' "$build/CMakeCache.txt" ||
    { echo "trace_bench.sh: configure $build with -DVORPEL_BRIDGE_TRACE=ON" >&2; exit 1; }
  exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb \
    -- "$self" --inside "$build" "$@"
fi
build=$2
shift 2
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    *) echo "trace_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bench_name=trace_bench.sh
site_sources=("$here/site")
# shellcheck source=../shell_site.sh
. "$root/bench/shell_site.sh"
echo '{}' > "$site/vorpeldovuva.com/mode.json"
traces=$VORPEL_E2E_DIR/traces
mkdir -p "$traces"

run_floor() {  # run
  fresh_home
  "$floor" --transport extension https://vorpeldovuva.com/bench.html \
    > /dev/null 2> "$traces/floor-$1" || echo "trace_bench.sh: a floor run failed" >&2
}

run_shell() {  # run
  fresh_home
  local from pid
  from=$(($(wc -l < "$log") + 1))
  "$shell" 2> "$traces/shell-$1" &
  pid=$!
  await_report '"kind":"figures"' "$from" > /dev/null || echo "trace_bench.sh: a shell run failed" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for ((r = 1; r <= runs; ++r)); do
  if ((r % 2)); then run_floor "$r"; run_shell "$r"; else run_shell "$r"; run_floor "$r"; fi
done
python3 "$here/trace_table.py" "$traces"
# The marks stay for a closer look, in the build folder.
rm -rf "$build/bench-trace"
cp -r "$traces" "$build/bench-trace"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
