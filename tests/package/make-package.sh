#!/usr/bin/env bash
# usage: make-package.sh CPACK BUILD-DIR OUT-DIR
# Makes the Debian package of the build tree BUILD-DIR in OUT-DIR (emptied of
# earlier packages first) and shows its name, size, control fields and files.
set -euo pipefail
cpack=$1 build=$2 out=$3
mkdir -p "$out"
rm -f "$out"/*.deb
# The package's control values are read when cpack starts, before it brings
# the rest of the tree up to date.
cmake --build "$build" --target package-files
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out"
shopt -s nullglob
debs=("$out"/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "expected one package in $out, found ${#debs[@]}" >&2
  exit 1
fi
echo "package: ${debs[0]} ($(stat -c %s "${debs[0]}") bytes)"
dpkg-deb --info "${debs[0]}"
dpkg-deb --contents "${debs[0]}"
