# Sourced by the benchmarks that time the shell binary against the floor
# program on the bench site (bench/bridge/shell_bench.sh,
# bench/modules/modules_bench.sh), inside scripts/e2e/run-in-sandbox.sh.
#
# Before sourcing, set: bench_name (for messages), build (the build folder)
# and site_sources (folders copied, in order, over one site folder).
# Afterwards: floor, shell, server, site, log, results and the functions
# fresh_home, await_report, run_shell_for_figures.

floor=$build/bench/bridge/bare_bridge
shell=$build/src/vorpel-dovuva
server=""
for candidate in "$build/tests/e2e/harness/serve_site" "$build/bench/startup/e2e_harness/serve_site" \
                 "$build/demo-harness/serve_site"; do
  [ -x "$candidate" ] && { server=$candidate; break; }
done
for program in "$floor" "$shell" "$server"; do
  [ -x "$program" ] || { echo "$bench_name: build $program first" >&2; exit 1; }
done

# As the end-to-end tests run programs (tests/e2e/harness/src/environment.cpp).
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory LANG=C.UTF-8
unset WAYLAND_DISPLAY XAUTHORITY LC_ALL LANGUAGE
export DBUS_SESSION_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-session-bus
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$VORPEL_E2E_DIR/no-system-bus

site=$VORPEL_E2E_DIR/site
mkdir -p "$site"
for source in "${site_sources[@]}"; do cp -r "$source/." "$site/"; done
log=$VORPEL_E2E_DIR/site.log
"$server" --root "$site" --log > "$log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q . "$log" 2>/dev/null && break; sleep 0.1; done
sleep 0.5

results=$VORPEL_E2E_DIR/results
: > "$results"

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
# prints its JSON. It reads the log with the shell's own builtins and waits
# on a FIFO nobody writes to, so the wait starts no process: a loop of
# tail and grep ten times a second took about a core-second per run from
# the program being measured, on a two-core machine.
idle_fifo=$VORPEL_E2E_DIR/idle.fifo
[ -p "$idle_fifo" ] || mkfifo "$idle_fifo"
exec {idle_fd}<>"$idle_fifo"
await_report() {
  local pattern=$1 from=$2 line="" part n fd
  exec {fd}<"$log"
  for ((n = 1; n < from; ++n)); do IFS= read -r part <&"$fd" || break; done
  for _ in $(seq 3000); do
    # A line the server is still writing is read in parts.
    while IFS= read -r part <&"$fd"; do
      line+=$part
      case $line in
        *"$pattern"*) exec {fd}<&-; echo "${line#*: }"; return 0 ;;
        *'"kind":"failed"'*) exec {fd}<&-; echo "$line" >&2; return 1 ;;
      esac
      line=""
    done
    line+=$part
    read -r -t 0.1 -u "$idle_fd" part || true
  done
  exec {fd}<&-
  echo "$bench_name: no report with $pattern" >&2
  return 1
}

# Starts the shell in a fresh home, waits for the page's figures and hands
# their JSON to the Python code in $1, whose output goes to the results.
run_shell_for_figures() {
  fresh_home
  local from pid figures
  from=$(($(wc -l < "$log") + 1))
  "$shell" 2>/dev/null &
  pid=$!
  if figures=$(await_report '"kind":"figures"' "$from"); then
    echo "$figures" | python3 -c "$1" >> "$results"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
