#!/usr/bin/env bash
# Runs a command in a private network where the production host names lead to
# a local test site that the web view trusts as it would the real one.
#
# usage: run-in-sandbox.sh [options] [--] COMMAND [ARG...]
#
# The command runs in new user, mount and network namespaces (and a PID
# namespace where the system allows one, so that nothing it starts outlives
# it). Inside:
#   - the loopback interface is up, with 192.0.2.1/32 added, because
#     getaddrinfo's AI_ADDRCONFIG answers nothing on a machine without a
#     non-loopback IPv4 address;
#   - /etc/hosts maps the test host names to 127.0.0.1;
#   - /etc/ssl/certs/ca-certificates.crt is the system bundle plus a fresh test
#     authority, which signed the server certificate the site presents;
#   - proxy variables are cleared, and unless --keep-display is given so are
#     DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS, so a
#     test can never reach the desktop it was started from.
# Nothing needs root: an ordinary user is mapped to root inside.
#
# Options:
#   --production-host HOST  apex host of the site (default: vorpeldovuva.com);
#                           HOST, www.HOST and api.HOST are mapped
#   --foreign-host HOST     a host outside the site (default: elsewhere.test)
#   --host HOST             one more host name to map (repeatable)
#   --keep-display          keep the caller's display and session bus, to show
#                           a program on the real screen
#   --xvfb                  start a private Xvfb (1920x1080x24) and set DISPLAY
#   --weston                start a private Weston (headless, 1920x1080, its own
#                           runtime directory), set WAYLAND_DISPLAY to its
#                           socket and GDK_BACKEND=wayland, and unset DISPLAY
#   --serve DIR             serve DIR (one subdirectory per host name) on
#                           https://HOST/ while the command runs
#   --server PROGRAM        the site server for --serve (default:
#                           $VORPEL_SERVE_SITE, else serve_site on PATH)
#   --keep                  keep the work directory (certificates, homes) on
#                           disk and print its path
#
# The command sees:
#   VORPEL_E2E_SANDBOX=1
#   VORPEL_E2E_DIR           a private work directory (TMPDIR points inside it)
#   VORPEL_E2E_HOSTS         the mapped host names, separated by spaces
#   VORPEL_E2E_CERT, VORPEL_E2E_KEY  the server certificate and its key
#   VORPEL_E2E_CA            the test authority's certificate
# The exit status is the command's.
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")

die() {
  echo "run-in-sandbox: $*" >&2
  exit 125
}

# Stage 1, outside: enter the namespaces and run this script again inside.
if [ "${1-}" != "--inside-namespaces" ]; then
  command -v unshare >/dev/null || die "unshare not found (package util-linux)"
  if [ -n "${VORPEL_E2E_SANDBOX-}" ]; then
    die "already inside a sandbox"
  fi
  # A PID namespace makes the kernel end every process of the run when the
  # command's stage ends, even after SIGKILL; mounting its /proc is refused in
  # some containers, and then the run goes on without one.
  if unshare -rmnpf --mount-proc --kill-child true 2>/dev/null; then
    exec unshare -rmnpf --mount-proc --kill-child -- "$self" --inside-namespaces "$@"
  fi
  unshare -rmn true 2>/dev/null ||
    die "cannot create user namespaces (unshare -rmn failed; see kernel.unprivileged_userns_clone)"
  exec unshare -rmn -- "$self" --inside-namespaces "$@"
fi
shift

production_host=vorpeldovuva.com
foreign_host=elsewhere.test
extra_hosts=()
keep_display=0
start_xvfb=0
start_weston=0
serve_dir=""
server=${VORPEL_SERVE_SITE-}
keep=0

while [ $# -gt 0 ]; do
  case $1 in
    --production-host) production_host=${2:?}; shift 2 ;;
    --foreign-host) foreign_host=${2:?}; shift 2 ;;
    --host) extra_hosts+=("${2:?}"); shift 2 ;;
    --keep-display) keep_display=1; shift ;;
    --xvfb) start_xvfb=1; shift ;;
    --weston) start_weston=1; shift ;;
    --serve) serve_dir=${2:?}; shift 2 ;;
    --server) server=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "no command given"

hosts=("$production_host" "www.$production_host" "api.$production_host" "$foreign_host"
       ${extra_hosts[@]+"${extra_hosts[@]}"})

# `ip` lives in /usr/sbin, which an ordinary user's PATH often lacks.
PATH=$PATH:/usr/sbin:/sbin
ip link set lo up
ip addr add 192.0.2.1/32 dev lo
# A default route makes GLib's network monitor (and so navigator.onLine in
# pages) report the network as available, as on a connected desktop.
# Packets to addresses outside the sandbox go nowhere.
ip route add default dev lo

# The work directory is a tmpfs private to this mount namespace: it vanishes
# with the run, whatever ends it. With --keep it is a plain directory.
work=$(mktemp -d "${TMPDIR:-/tmp}/vorpel-e2e.XXXXXX")
if [ $keep -eq 0 ]; then
  mount -t tmpfs -o mode=0700 tmpfs "$work"
fi
mkdir -p "$work/tls" "$work/tmp"

"$here/make-certs.sh" "$work/tls" "${hosts[@]}"

# One line per name, so that each is its own canonical name.
{
  echo "127.0.0.1 localhost"
  for host in "${hosts[@]}"; do
    echo "127.0.0.1 $host"
  done
  echo "127.0.1.1 $(uname -n)"
  echo "::1 localhost ip6-localhost ip6-loopback"
} > "$work/hosts"
[ -f /etc/hosts ] || die "/etc/hosts does not exist"
mount --bind "$work/hosts" /etc/hosts
# Names are looked up in that file first: some systems ask systemd-resolved
# before it, which would answer from the machine's own network.
if [ -f /etc/nsswitch.conf ]; then
  sed 's/^hosts:.*/hosts: files dns/' /etc/nsswitch.conf > "$work/nsswitch.conf"
  mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
fi
# Other names fail at once: the only name server is one no one runs.
if [ -e /etc/resolv.conf ]; then
  echo "nameserver 127.0.0.1" > "$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
fi

system_bundle=/etc/ssl/certs/ca-certificates.crt
[ -f "$system_bundle" ] || die "$system_bundle not found (package ca-certificates)"
cat "$system_bundle" "$work/tls/ca.pem" > "$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" "$system_bundle"

# X servers started in here keep their sockets private to the run.
if [ $keep_display -eq 0 ] && [ -d /tmp/.X11-unix ]; then
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi

unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
      HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
if [ $keep_display -eq 0 ]; then
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS
fi

export VORPEL_E2E_SANDBOX=1
export VORPEL_E2E_DIR=$work
export VORPEL_E2E_HOSTS="${hosts[*]}"
export VORPEL_E2E_CERT=$work/tls/server.pem
export VORPEL_E2E_KEY=$work/tls/server.key
export VORPEL_E2E_CA=$work/tls/ca.pem
export TMPDIR=$work/tmp

helpers=()
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  local pid
  for pid in ${helpers[@]+"${helpers[@]}"}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${helpers[@]+"${helpers[@]}"}; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "$keep" -eq 1 ]; then
    echo "run-in-sandbox: work directory kept at $work" >&2
  else
    { umount -l "$work" && rmdir "$work"; } 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

if [ $start_xvfb -eq 1 ]; then
  command -v Xvfb >/dev/null || die "Xvfb not found (package xvfb)"
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -nolisten tcp -noreset -screen 0 1920x1080x24 \
    2>"$work/xvfb.log" &
  helpers+=($!)
  display_number=""
  read -r -t 10 -u "$display_fd" display_number || true
  exec {display_fd}>&-
  [ -n "$display_number" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$display_number"
fi

if [ $start_weston -eq 1 ]; then
  command -v weston >/dev/null || die "weston not found (package weston)"
  weston_runtime=$work/weston
  mkdir -m 700 "$weston_runtime"
  XDG_RUNTIME_DIR=$weston_runtime weston --backend=headless-backend.so --use-pixman \
    --width=1920 --height=1080 --socket=wayland-sandbox --idle-time=0 --no-config \
    --log="$work/weston.log" &
  helpers+=($!)
  for _ in $(seq 200); do
    [ -S "$weston_runtime/wayland-sandbox" ] && break
    sleep 0.05
  done
  [ -S "$weston_runtime/wayland-sandbox" ] || die "weston did not start: $(cat "$work/weston.log")"
  # By name: WebKit's web process does not take a path in WAYLAND_DISPLAY.
  export XDG_RUNTIME_DIR=$weston_runtime WAYLAND_DISPLAY=wayland-sandbox GDK_BACKEND=wayland
  unset DISPLAY
fi

if [ -n "$serve_dir" ]; then
  if [ -z "$server" ]; then
    server=$(command -v serve_site) || die "--serve needs --server PROGRAM or serve_site on PATH"
  fi
  exec {ready_fd}<> <(:)
  "$server" --ready-fd "$ready_fd" --root "$serve_dir" &
  helpers+=($!)
  ready=""
  read -r -t 10 -u "$ready_fd" ready || true
  exec {ready_fd}>&-
  [ "$ready" = ready ] || die "the site server did not start"
fi

status=0
"$@" || status=$?
exit $status
