#!/usr/bin/env bash
# usage: check-metadata.sh DEB-DIR IDENTIFIER
# Unpacks the package in DEB-DIR and checks what the desktop reads from it:
# the files are where Debian and the freedesktop.org specifications put them,
# the desktop entry passes desktop-file-validate, the metainfo passes
# appstreamcli validate, and the icons have the sizes of their folders.
set -euo pipefail
deb_dir=$1 id=$2
debs=("$deb_dir"/*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $deb_dir" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "${debs[0]}" "$root"
package=$(dpkg-deb -f "${debs[0]}" Package)

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for path in \
  usr/bin/vorpel-dovuva \
  usr/lib/vorpel-dovuva/web-extension/orrery-web-extension.so \
  usr/lib/vorpel-dovuva/bundle-type \
  "usr/share/applications/$id.desktop" \
  "usr/share/metainfo/$id.metainfo.xml" \
  usr/share/man/man1/vorpel-dovuva.1.gz \
  "usr/share/doc/$package/copyright" \
  "usr/share/doc/$package/changelog.gz"; do
  [ -f "$root/$path" ] || fail "missing /$path"
done
[ -x "$root/usr/bin/vorpel-dovuva" ] || fail "/usr/bin/vorpel-dovuva is not executable"
[ "$(cat "$root/usr/lib/vorpel-dovuva/bundle-type")" = deb ] || fail "bundle-type does not say deb"

for size in 32 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -f "$icon" ]; then
    fail "missing icon ${size}x${size}"
    continue
  fi
  # The PNG header holds width and height as 32-bit big-endian numbers.
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width" = "$size" ] && [ "$height" = "$size" ] ||
    fail "icon in ${size}x${size} is ${width}x${height}"
done

echo "desktop-file-validate $id.desktop:"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "the entry names another icon"
grep -qx "Exec=vorpel-dovuva" "$root/usr/share/applications/$id.desktop" ||
  fail "the entry starts another program"

echo "appstreamcli validate $id.metainfo.xml:"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli validate"
exit $status
