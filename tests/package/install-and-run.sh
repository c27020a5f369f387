#!/usr/bin/env bash
# usage: install-and-run.sh DEB-DIR SHELL-E2E BRIDGE-E2E ARTIFACTS -- SANDBOX...
# Installs the package in DEB-DIR on this machine (as root), runs the end-to-
# end device-record and identity tests (SHELL-E2E, BRIDGE-E2E, each through
# the SANDBOX command) on the program the package's desktop entry starts,
# removes the package with its configuration, and checks that nothing it
# installed is left. The package is removed however the run ends. Skipped
# (77) when not root, or when the package is already installed here.
set -euo pipefail
deb_dir=$1 shell_e2e=$2 bridge_e2e=$3 artifacts=$4
shift 4
[ "${1-}" = -- ] && shift
sandbox=("$@")
debs=("$deb_dir"/*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $deb_dir" >&2; exit 1; }
# apt takes a path, rather than a package name, only when it has a slash.
deb=$(readlink -f "${debs[0]}")
# Exit status 77 marks the test skipped (SKIP_RETURN_CODE): this machine is
# not one to install on.
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing the package needs root" >&2; exit 77; }
package=$(dpkg-deb -f "$deb" Package)
# Waits for the package database when another program holds it.
apt=(apt-get -q -y -o DPkg::Lock::Timeout=120)

installed() { [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *'install ok installed'* ]]; }
if dpkg-query -W "$package" >/dev/null 2>&1; then
  echo "SKIP: $package is installed on this machine; the test leaves it alone" \
    "(apt-get purge $package to run it)" >&2
  exit 77
fi

# Every path the package holds, and which of them the machine has before.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' |
  grep -v '^/\?$')
new_paths=()
for path in "${paths[@]}"; do
  [ -e "$path" ] || new_paths+=("$path")
done
for path in "${paths[@]}"; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "FAIL: $path is on this machine already and would be replaced" >&2
    exit 1
  fi
done

remove() {
  if dpkg-query -W "$package" >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge "$package" >/dev/null
  fi
}
trap remove EXIT

started=$SECONDS
echo "== install $deb"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" --no-install-recommends install "$deb" | tail -n 3
installed || { echo "FAIL: $package did not install" >&2; exit 1; }
echo "== dpkg -L $package"
mapfile -t listed < <(dpkg -L "$package")
printf '%s\n' "${listed[@]}"
# Looked up in a set: `printf | grep -q` under pipefail fails at random when
# grep stops reading before printf has written everything (SIGPIPE).
declare -A is_listed=()
for path in "${listed[@]}"; do is_listed[$path]=1; done
for path in "${paths[@]}"; do
  [ -n "${is_listed[$path]-}" ] || { echo "FAIL: dpkg -L lacks $path" >&2; exit 1; }
done
echo "installed in $((SECONDS - started)) s"

# The program the desktop entry starts, looked up as the launcher does.
entry=$(printf '%s\n' "${listed[@]}" | grep '^/usr/share/applications/.*\.desktop$')
program=$(command -v "$(sed -n 's/^Exec=//p' "$entry")") ||
  { echo "FAIL: the program of $entry is not on PATH" >&2; exit 1; }
echo "== end-to-end tests on $program"
status=0
run_e2e() {
  local binary=$1 filter=$2
  VORPEL_E2E_SHELL=$program VORPEL_E2E_BUNDLE_TYPE=deb VORPEL_E2E_ARTIFACTS=$artifacts \
    "${sandbox[@]}" "$binary" --gtest_filter="$filter" --gtest_color=no || status=1
}
e2e_started=$SECONDS
run_e2e "$shell_e2e" 'Shell.TrustedPagesGetTheRecordThreeTimesOnTheFirstPageAndTwiceLaterForeignOnesNever:Shell.TheWindowsClassIsTheOneTheDesktopEntryNames'
run_e2e "$bridge_e2e" 'Bridge.TheProductionPageIsAnsweredAsTheApplicationsOwn'
echo "end-to-end tests took $((SECONDS - e2e_started)) s"

echo "== purge $package"
trap - EXIT
removed_at=$SECONDS
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge "$package" | tail -n 2
echo "removed in $((SECONDS - removed_at)) s"
if dpkg-query -W "$package" >/dev/null 2>&1; then
  echo "FAIL: dpkg still knows $package after purge" >&2
  status=1
fi
left=0
for path in "${new_paths[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "FAIL: left behind: $path" >&2
    left=1
  fi
done
for path in "${paths[@]}"; do
  if [ -f "$path" ] || [ -L "$path" ]; then
    echo "FAIL: left behind: $path" >&2
    left=1
  fi
done
if compgen -G "/var/lib/dpkg/info/$package.*" >/dev/null; then
  echo "FAIL: left behind: /var/lib/dpkg/info/$package.*" >&2
  left=1
fi
[ $left -eq 0 ] && echo "nothing of ${#paths[@]} packaged paths is left (${#new_paths[@]} were new)"
[ $left -eq 0 ] || status=1
echo "install, tests and removal took $((SECONDS - started)) s"
exit $status
