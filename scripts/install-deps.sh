#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build, run and test.
# Idempotent: when every package is present it changes nothing and needs no
# network; otherwise it runs apt-get update once and installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libicu-dev libpcre2-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format xvfb xauth libxtst-dev openbox weston openssl ca-certificates iproute2 util-linux procps strace
  libgnustep-gui-dev gnustep-back0.29 gobjc++ gnustep-make
  dpkg-dev file lintian desktop-file-utils appstream
  dbus-daemon at-spi2-core libatspi2.0-dev
  nodejs
  gnuplot-nox
)
# npm installs the TypeScript compiler that checks the page API
# (tests/page-api/); some nodejs builds bring npm themselves.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) != *'install ok installed'* ]]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
