#!/usr/bin/env bash
# Runs the bridge transport benchmark (bare_bridge) in the e2e sandbox and
# prints a table: for each transport and figure, the median over the runs and
# the range. See README.md beside this file.
#
# usage: bench/bridge/run.sh BUILD_DIR [--runs N] [--transports "LIST"]
#                            [--memory TRANSPORT] [--probe] [-- BARE_BRIDGE_OPTION...]
#
#   --runs N            runs of each transport (default 5), in rotating order
#   --transports LIST   which ones, of: extension script_message scheme (default all)
#   --memory TRANSPORT  also one run of TRANSPORT with 100,000 calls in a row,
#                       reporting the growth of resident memory
#   --probe             instead, run the probe page once per transport and
#                       print what each reports about the calling frame
# Options after -- go to every bare_bridge run (e.g. --site-isolation).
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")
root=$(readlink -f "$here/../..")

if [ "${1-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,16s/^# \{0,1\}//p' "$self" >&2; exit 2; }
  build=$(readlink -f "$1")
  shift
  program=$build/bench/bridge/bare_bridge
  [ -x "$program" ] || { echo "run.sh: build bare_bridge first (cmake --build $build --target bare_bridge serve_site)" >&2; exit 1; }
  server=""
  for candidate in "$build/tests/e2e/harness/serve_site" "$build/bench/startup/e2e_harness/serve_site" \
                   "$build/demo-harness/serve_site"; do
    [ -x "$candidate" ] && { server=$candidate; break; }
  done
  [ -n "$server" ] || { echo "run.sh: serve_site not built in $build" >&2; exit 1; }
  # The site's folders are named after the default hosts, whatever host the
  # build was configured with: the bare program knows no host of its own.
  exec "$root/scripts/e2e/run-in-sandbox.sh" --production-host vorpeldovuva.com --xvfb \
    --serve "$here/site" --server "$server" -- "$self" --inside "$program" "$@"
fi
shift
program=$1
shift

runs=5
transports="extension script_message scheme"
memory=""
probe=0
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift 2 ;;
    --transports) transports=${2:?}; shift 2 ;;
    --memory) memory=${2:?}; shift 2 ;;
    --probe) probe=1; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# The same environment as the end-to-end tests give a program (see
# tests/e2e/harness/src/environment.cpp): no D-Bus, no accessibility bus, no
# dconf, X11 only, the same locale; a fresh home for every run.
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory LANG=C.UTF-8
unset WAYLAND_DISPLAY XAUTHORITY LC_ALL LANGUAGE
export DBUS_SESSION_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-session-bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-system-bus

run_count=0
run() {  # run TRANSPORT PAGE [OPTION...]
  local transport=$1 page=$2
  shift 2
  run_count=$((run_count + 1))
  export HOME=$VORPEL_E2E_DIR/home-$run_count
  export XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  export XDG_RUNTIME_DIR=$HOME/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  "$program" --transport "$transport" "$@" ${extra[@]+"${extra[@]}"} "https://vorpeldovuva.com/$page" \
    2>"$VORPEL_E2E_DIR/stderr-$run_count"
}

if [ $probe -eq 1 ]; then
  status=0
  for transport in $transports; do
    echo "== $transport"
    run "$transport" probe.html --timeout 60 || { status=1; cat "$VORPEL_E2E_DIR/stderr-$run_count" >&2; }
  done
  exit $status
fi

results=$VORPEL_E2E_DIR/results
: > "$results"
failed=0
read -r -a order <<< "$transports"
for ((r = 0; r < runs; ++r)); do
  # Each run starts with a different transport, so none always runs first.
  for ((i = 0; i < ${#order[@]}; ++i)); do
    transport=${order[$(((i + r) % ${#order[@]}))]}
    # Only a run that ended well adds its figures.
    if run "$transport" bench.html > "$VORPEL_E2E_DIR/run"; then
      cat "$VORPEL_E2E_DIR/run" >> "$results"
    else
      failed=$((failed + 1))
      echo "run.sh: a $transport run failed:" >&2
      grep "^failed $transport" "$VORPEL_E2E_DIR/run" >&2 || true
      tail -n 5 "$VORPEL_E2E_DIR/stderr-$run_count" >&2
    fi
  done
done

# The table: per figure and transport, the median over the runs and the range.
table() {
  awk -v transports="$transports" '
    NF >= 3 && $3 ~ /^[0-9.]+$/ { count[$1, $2]++; value[$1, $2, count[$1, $2]] = $3 }
    END {
      split("sequential_median_us sequential_p90_us sequential_page_mean_us burst_calls_per_s " \
            "bytes_in_mb_per_s bytes_out_mb_per_s", figures, " ")
      split("sequential round trip, median (us)|sequential round trip, p90 (us)|" \
            "sequential, page-side mean (us)|burst of calls at once (calls/s)|" \
            "4 MiB argument (MB/s)|4 MiB result (MB/s)", labels, "|")
      n = split(transports, names, " ")
      printf "%-36s", ""
      for (t = 1; t <= n; ++t) printf "%24s", names[t]
      printf "\n"
      for (f = 1; f <= 6; ++f) {
        printf "%-36s", labels[f]
        for (t = 1; t <= n; ++t) {
          k = count[names[t], figures[f]]
          if (k == 0) { printf "%24s", "-"; continue }
          # Insertion sort of the k values.
          for (i = 1; i <= k; ++i) {
            v = value[names[t], figures[f], i]
            for (j = i; j > 1 && sorted[j - 1] > v; --j) sorted[j] = sorted[j - 1]
            sorted[j] = v
          }
          median = k % 2 ? sorted[(k + 1) / 2] : (sorted[k / 2] + sorted[k / 2 + 1]) / 2
          printf "%24s", sprintf("%.0f (%.0f-%.0f)", median, sorted[1], sorted[k])
        }
        printf "\n"
      }
    }' "$1"
}

if [ "$runs" -gt 0 ]; then
  echo "medians of $runs runs per transport ($failed failed), range in brackets;" \
       "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  table "$results"
fi

if [ -n "$memory" ]; then
  echo
  echo "resident memory (VmRSS), $memory, 100,000 sequential calls after a warm-up:"
  run "$memory" bench.html --memory-calls 100000 --timeout 900 | grep "^$memory memory_" ||
    failed=$((failed + 1))
fi
[ $failed -eq 0 ]
