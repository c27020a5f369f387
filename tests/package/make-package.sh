#!/usr/bin/env bash
# usage: make-package.sh CPACK CPACK-CONFIG OUT-DIR
# Makes the Debian package of a build tree in OUT-DIR (emptied of earlier
# packages first) and shows its name, size and control fields.
set -euo pipefail
cpack=$1 config=$2 out=$3
mkdir -p "$out"
rm -f "$out"/*.deb
"$cpack" -G DEB --config "$config" -B "$out"
shopt -s nullglob
debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "expected one package in $out, found ${#debs[@]}" >&2
  exit 1
fi
echo "package: ${debs[0]} ($(stat -c %s "${debs[0]}") bytes)"
dpkg-deb --info "${debs[0]}"
dpkg-deb --contents "${debs[0]}"
