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

floor=$build/bench/bridge/bare_bridge
shell=$build/src/vorpel-dovuva
server=""
for candidate in "$build/tests/e2e/harness/serve_site" "$build/bench/startup/e2e_harness/serve_site" \
                 "$build/demo-harness/serve_site"; do
  [ -x "$candidate" ] && { server=$candidate; break; }
done
for program in "$floor" "$shell" "$server"; do
  [ -x "$program" ] || { echo "modules_bench.sh: build $program first" >&2; exit 1; }
done

# As the end-to-end tests run programs (tests/e2e/harness/src/environment.cpp).
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory LANG=C.UTF-8
unset WAYLAND_DISPLAY XAUTHORITY LC_ALL LANGUAGE
export DBUS_SESSION_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-session-bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-system-bus

# The floor's pages (bench.html) beside this benchmark's start page.
site=$VORPEL_E2E_DIR/site
cp -r "$root/bench/bridge/site" "$site"
cp "$here/site/vorpeldovuva.com/"* "$site/vorpeldovuva.com/"
log=$VORPEL_E2E_DIR/site.log
"$server" --root "$site" --log > "$log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q . "$log" 2>/dev/null && break; sleep 0.1; done
sleep 0.5

count=0
fresh_home() {
  count=$((count + 1))
  export HOME=$VORPEL_E2E_DIR/home-$count
  export XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  export XDG_RUNTIME_DIR=$HOME/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# Waits for a report line holding `pattern` after line `from` of the log;
# prints its JSON.
await_report() {
  local pattern=$1 from=$2 line
  for _ in $(seq 3000); do
    line=$(tail -n +"$from" "$log" | grep -m1 -F "$pattern" || true)
    if [ -n "$line" ]; then echo "${line#*: }"; return 0; fi
    if tail -n +"$from" "$log" | grep '"kind":"failed"' >/dev/null; then
      tail -n +"$from" "$log" | grep '"kind":"failed"' >&2
      return 1
    fi
    sleep 0.1
  done
  echo "modules_bench.sh: no report with $pattern" >&2
  return 1
}

results=$VORPEL_E2E_DIR/results
: > "$results"

run_floor() {
  fresh_home
  "$floor" --transport extension --bytes 4194304 https://vorpeldovuva.com/bench.html 2>/dev/null |
    awk '$2 == "bytes_out_mb_per_s" { print "floor bytes_out " $3 }' >> "$results"
}

run_shell() {
  fresh_home
  local from
  from=$(($(wc -l < "$log") + 1))
  "$shell" 2>/dev/null &
  local pid=$!
  local figures
  if figures=$(await_report '"kind":"figures"' "$from"); then
    echo "$figures" | python3 -c '
import json, statistics, sys
f = json.load(sys.stdin)
for name, values in f["round_trip_us"].items():
    print("shell", name, statistics.median(values))
print("shell rgba", f["rgba_mb_per_s"])' >> "$results"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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
