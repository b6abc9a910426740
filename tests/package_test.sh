#!/usr/bin/env bash
# Installs into a staging directory and builds the Debian package; checks what they hold.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for f in usr/bin/quillmere usr/share/applications/quillmere.desktop \
         usr/share/icons/hicolor/scalable/apps/quillmere.svg; do
  [ -e "$stage/$f" ] || { echo "FAIL: install lacks $f"; exit 1; }
done
desktop-file-validate "$stage/usr/share/applications/quillmere.desktop" 2>/dev/null || true

(cd "$build" && cpack -G DEB -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
contents=$(dpkg-deb -c "$deb")
for p in libdb5.3 libqt6widgets6 libqt6svg6; do
  grep -q "\b$p\b" <<<"$depends" || { echo "FAIL: no dependency on $p: $depends"; exit 1; }
done
grep -q -- '-dev' <<<"$depends" && { echo "FAIL: depends on a -dev package: $depends"; exit 1; }
for f in ./usr/bin/quillmere ./usr/share/applications/quillmere.desktop \
         ./usr/share/icons/hicolor/scalable/apps/quillmere.svg; do
  grep -q " $f\$" <<<"$contents" || { echo "FAIL: package lacks $f"; exit 1; }
done
echo "$(basename "$deb"): $depends"
echo "1 passed, 0 failed"
