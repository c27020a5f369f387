#!/usr/bin/env bash
# Opens the shell on the bundled demo site (demo/index.html) when the
# production site cannot be reached: the same sandbox as the end-to-end tests
# maps the production host names to a local HTTPS server whose certificate
# the web view trusts (scripts/e2e/run-in-sandbox.sh), so the unmodified
# shell loads https://<production host>/ from it.
#
# usage: scripts/run-demo.sh [BUILD_DIR]
set -euo pipefail

root=$(dirname "$(dirname "$(readlink -f "$0")")")
build=$(readlink -f "${1:-$root/build}")
shell="$build/src/vorpel-dovuva"
server=$(find "$build" -name serve_site -type f -perm -u+x 2>/dev/null | head -n 1)
[ -x "$shell" ] || { echo "run-demo: $shell is not built" >&2; exit 1; }
[ -n "$server" ] || { echo "run-demo: serve_site is not built in $build" >&2; exit 1; }
host=$(sed -n 's/^VORPEL_PRODUCTION_HOST:[A-Z]*=//p' "$build/CMakeCache.txt")
host=${host:-vorpeldovuva.com}

site=$(mktemp -d "${TMPDIR:-/tmp}/vorpel-demo.XXXXXX")
trap 'rm -rf "$site"' EXIT
mkdir -p "$site/$host" "$site/www.$host" "$site/api.$host"
for dir in "$site/$host" "$site/www.$host" "$site/api.$host"; do
  cp "$root/demo/index.html" "$root/demo/demo.js" "$dir/"
  mkdir -p "$dir/page-api"
  cp "$root/page-api/index.js" "$dir/page-api/"
done

display=(--keep-display)
if [ -z "${DISPLAY-}" ] && [ -z "${WAYLAND_DISPLAY-}" ]; then
  echo "run-demo: no display here; the shell runs on a virtual one (Xvfb). Stop it with Ctrl-C." >&2
  display=(--xvfb)
fi

echo "run-demo: https://$host/ is served from demo/index.html; close the window to end." >&2
status=0
"$root/scripts/e2e/run-in-sandbox.sh" "${display[@]}" --production-host "$host" \
  --serve "$site" --server "$server" -- "$shell" || status=$?
exit $status
