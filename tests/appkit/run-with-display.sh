#!/usr/bin/env bash
# Runs a program with a private Xvfb display and a private HOME (GNUstep
# keeps its defaults and caches under HOME), then stops the display.
# Usage: run-with-display.sh PROGRAM [ARGUMENT...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "run-with-display: Xvfb not found (package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display number it chose to the descriptor once it accepts
# connections.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -nolisten tcp -noreset -screen 0 1280x800x24 2>"$work/xvfb.log" &
xvfb=$!
display_number=""
read -r -t 20 -u "$display_fd" display_number || true
exec {display_fd}>&-
if [ -z "$display_number" ]; then
  echo "run-with-display: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi

mkdir "$work/home"
status=0
DISPLAY=":$display_number" HOME="$work/home" "$@" || status=$?
exit "$status"
