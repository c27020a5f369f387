#!/usr/bin/env bash
# usage: plain-install.sh BUILD-DIR PROGRAM
# `cmake --install` of the build tree into a scratch prefix lays the program
# out as the package does (the web-process extension where the framework
# looks for it) but leaves out the package's bundle-type marker, so a program
# installed that way does not claim to come from the Debian package.
set -euo pipefail
build=$1 program=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for path in "bin/$program" "lib/$program/web-extension/orrery-web-extension.so"; do
  [ -f "$prefix/$path" ] || { echo "FAIL: cmake --install did not install $path" >&2; status=1; }
done
if [ -e "$prefix/lib/$program/bundle-type" ]; then
  echo "FAIL: cmake --install installed the package's bundle-type marker" >&2
  status=1
fi
[ $status -eq 0 ] && echo "cmake --install: program and extension in place, no bundle-type marker"
exit $status
