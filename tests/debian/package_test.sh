#!/usr/bin/env bash
# The Debian package as a user gets it: built by dpkg-buildpackage from a copy of the tree
# (neither the tree nor the developer's build is touched), checked by lintian, installed with
# apt-get, the installed viewer started on files under the X server this runs on
# (tests/e2e/with_x_server.py), the MIME types read back through xdg-mime, then removed and
# purged without a trace.
# Usage: package_test.sh SOURCE_DIR MAKE_TYPE_FIXTURES
set -euo pipefail
source_dir=$(cd "$1" && pwd) make_type_fixtures=$2

# Named by hand in debian/control: loaded at run time, so no NEEDED entry leads to them.
run_time_packages=(libdb5.3 qt6-qpa-plugins)
package_files=(
  usr/bin/quillmere
  usr/libexec/quillmere/quillmere-report
  usr/share/man/man1/quillmere.1.gz
  usr/share/applications/quillmere.desktop
  usr/share/metainfo/org.quillmere.quillmere.metainfo.xml
  usr/share/mime/packages/quillmere.xml
  usr/share/icons/hicolor/scalable/apps/quillmere.svg
  usr/share/icons/hicolor/48x48/apps/quillmere.png
  usr/share/doc/quillmere/copyright
  usr/share/doc/quillmere/changelog.gz
)
mime_kinds=(btree recno hash queue heap)
mime_types=("${mime_kinds[@]/#/application/x-berkeley-db-}")

work=$(mktemp -d)
chmod 755 "$work"  # apt reads the packages as its own user
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed=false
cleanup() {
  if $installed; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq \
      quillmere quillmere-dbgsym >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
apt_get() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120 "$@"
}

echo "== the data files"
desktop-file-validate "$source_dir/data/quillmere.desktop" || fail "desktop entry"
grep -qx 'Exec=quillmere %f' "$source_dir/data/quillmere.desktop" || fail "desktop entry: Exec"
grep -qx "MimeType=$(printf '%s;' "${mime_types[@]}")" "$source_dir/data/quillmere.desktop" ||
  fail "desktop entry: MIME"
# AppStream 1.0 warns of a component without a homepage; the project has none (see below), so
# that one note is lowered to an info where the validator knows it, and any other still fails.
appstream_override=(--override=url-homepage-missing=info)
metainfo=$source_dir/data/org.quillmere.quillmere.metainfo.xml
validate_metainfo() {
  appstreamcli validate --no-net --pedantic "${appstream_override[@]}" "$metainfo" \
    >"$work/appstream.log" 2>&1
}
validate_metainfo && code=0 || code=$?
if [ "$code" -ne 0 ] && grep -q "'url-homepage-missing' is not recognized" "$work/appstream.log"
then
  appstream_override=()
  validate_metainfo && code=0 || code=$?
fi
cat "$work/appstream.log"
[ "$code" -eq 0 ] || fail "AppStream metadata"
# The project has no web site: no field may send a user or a software centre to one.
site=$(grep -HnE 'https?://([a-z0-9-]+\.)*quillmere\.' "$source_dir/data/org.quillmere.quillmere.metainfo.xml" \
  "$source_dir/debian/control" "$source_dir/debian/copyright" || true)
[ -z "$site" ] || fail "a web address of a site the project does not have: $site"

echo "== build"
mkdir "$work/tree"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z -co --exclude-standard |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$work/tree" -xf -
else
  tar -C "$source_dir" --exclude=./build --exclude=./out -cf - . | tar -C "$work/tree" -xf -
fi
(cd "$work/tree" && DEB_BUILD_OPTIONS=parallel=4 dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "dpkg-buildpackage"; }
version=$(cd "$work/tree" && dpkg-parsechangelog -S Version)
deb=$work/quillmere_${version}_$(dpkg --print-architecture).deb
dbgsym=${deb/quillmere_/quillmere-dbgsym_}
changes=${deb%.deb}.changes
[ -f "$deb" ] && [ -f "$dbgsym" ] || fail "packages missing: $(ls "$work")"
ls "$work"/*.deb | grep -qv -e "$deb" -e "$dbgsym" && fail "other packages: $(ls "$work"/*.deb)"
grep -q "project(Quillmere VERSION $version " "$source_dir/CMakeLists.txt" ||
  fail "debian/changelog's version $version is not the project's"

echo "== lintian"
# Every tag is shown; only errors and warnings fail. Lintian's own run of the AppStream
# validator knows no override: where the homepage note needs one, the package's metadata is
# validated with it below instead.
suppress=()
[ ${#appstream_override[@]} -eq 0 ] ||
  suppress=(--suppress-tags appstream-metadata-validation-failed)
lintian --fail-on error,warning --info --pedantic --display-experimental "${suppress[@]}" \
  "$changes" >"$work/lintian.log" 2>&1 && code=0 || code=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/   /' >"$work/tags" || true
if [ -s "$work/tags" ]; then cat "$work/tags"; else echo "   no tags"; fi
[ "$code" -eq 0 ] || fail "lintian: errors or warnings"

echo "== contents"
contents=$(dpkg-deb -c "$deb")
for f in "${package_files[@]}"; do
  grep -q " ./$f\$" <<<"$contents" || fail "package lacks $f"
done
dpkg-deb -x "$deb" "$work/x"
appstreamcli validate-tree --no-net "${appstream_override[@]}" "$work/x" ||
  fail "AppStream metadata of the package"
binary=$work/x/usr/bin/quillmere
readelf -S "$binary" | grep -q '\.debug_info' && fail "the binary is not stripped"
build_id=$(readelf -n "$binary" | sed -n 's/.*Build ID: *//p')
symbols=$(dpkg-deb -c "$dbgsym")
grep -q " ./usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug\$" <<<"$symbols" ||
  fail "the -dbgsym package lacks the symbols of build $build_id"

echo "== Depends, against the binary's NEEDED entries"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q -- '-dev\b' <<<"$depends" && fail "depends on a -dev package: $depends"
expected=("${run_time_packages[@]}")
for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=$(dpkg -S "*/$soname" 2>/dev/null | grep -v '^diversion' | head -1 | cut -d: -f1)
  [ -n "$owner" ] || fail "no package holds $soname"
  expected+=("$owner")
done
# Debian 13's package of the library is libdb5.3t64, which provides libdb5.3.
case $(dpkg -S '*/libdb-5.3.so' | cut -d: -f1 | sort -u) in
  libdb5.3 | libdb5.3t64) ;;
  *) fail "libdb-5.3.so, which the viewer loads, is not libdb5.3's" ;;
esac
want=$(printf '%s\n' "${expected[@]}" | sort -u)
have=$(tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/|.*//; s/ //g' | grep -v '^$' | sort -u)
[ "$want" = "$have" ] || fail "Depends: $depends
  expected (NEEDED and run time): $(echo $want)
  missing: $(comm -23 <(echo "$want") <(echo "$have") | xargs)
  extra: $(comm -13 <(echo "$want") <(echo "$have") | xargs)"
echo "   $depends"

echo "== install"
dpkg-query -W -f='${Status}' quillmere 2>/dev/null | grep -q 'installed' &&
  fail "quillmere is already installed here; this test would remove it"
installed=true
apt_get install "$deb" "$dbgsym" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
for f in "${package_files[@]}"; do [ -e "/$f" ] || fail "not installed: /$f"; done
version_text=$(/usr/bin/quillmere --version) || fail "--version: exit code $?"
[ "$(head -1 <<<"$version_text")" = "quillmere $version" ] || fail "--version: $version_text"
grep -q "^The report program runs with " <<<"$version_text" || fail "--version names no confinement"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quillmere --help) || fail "--help: exit code $?"
grep -qx 'Usage: /usr/bin/quillmere \[options\] \[--\] \[file\]' <<<"$help" || fail "--help: $help"
man -w quillmere >/dev/null || fail "man quillmere finds no page"
desktop-file-validate /usr/share/applications/quillmere.desktop || fail "installed desktop entry"

# A private home: nothing of the user's own MIME or desktop settings takes part.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
types=$work/types
mkdir "$types"
"$make_type_fixtures" "$types"
cp "$types/btree.db" "$types/-x.db"
mkdir "$types/Données żółw"
cp "$types/btree-other-order.db" "$types/Données żółw/"

# Prints the type of each fixture as xdg-mime sees it, without a desktop (through the shared
# MIME database's own reader) and as GNOME's file manager would (through GIO).
file_types() {
  local f
  for f in btree.db hash.db recno.db queue.db heap.db random.db btree-other-order.db \
           hash-other-order.db recno-other-order.db queue-other-order.db heap-other-order.db; do
    echo "$f $(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$types/$f")" \
         "$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$types/$f")"
  done
}

echo "== MIME types"
file_types | tee "$work/types.txt"
while read -r f generic gnome; do
  case $f in
    random*) want=application/octet-stream ;;
    *) want=application/x-berkeley-db-${f%%[-.]*} ;;
  esac
  for got in "$generic" "$gnome"; do
    [ "$got" = "$want" ] || fail "$f: $got instead of $want"
  done
done <"$work/types.txt"
for mime_type in "${mime_types[@]}"; do
  [ "$(env -u XDG_CURRENT_DESKTOP xdg-mime query default "$mime_type")" = quillmere.desktop ] ||
    fail "no default application for $mime_type"
done

echo "== the installed viewer on a file under X"
# Its window driven by the end-to-end package: $1 the path as the window shows it, $2 the keys,
# then the viewer's arguments. Python writes no byte code into the tree.
report_of() {
  (cd "$types" && PYTHONPATH="$source_dir/tests/e2e" PYTHONDONTWRITEBYTECODE=1 \
    python3 -m quillmere_e2e.installed "$@") || fail "the installed viewer: quillmere ${*:3}"
}
report_of "$types/Données żółw/btree-other-order.db" 50 "Données żółw/btree-other-order.db"
report_of "$types/-x.db" 200 -- -x.db

echo "== remove and purge"
apt_get remove quillmere-dbgsym quillmere >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove"; }
# Nothing is left for a purge once the packages hold no configuration; dpkg says so and succeeds.
"${sudo[@]}" dpkg --purge quillmere-dbgsym quillmere >>"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "dpkg --purge"; }
installed=false
for p in quillmere quillmere-dbgsym; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed' &&
    fail "$p still known to dpkg: $(dpkg-query -W -f='${Status}' "$p")"
done
for package in "$deb" "$dbgsym"; do
  while read -r path; do
    [ -e "$path" ] && [ ! -d "$path" ] && fail "left behind: $path"
  done < <(dpkg-deb -c "$package" | awk '{print substr($6, 2)}')
done
for path in /usr/share/doc/quillmere "${mime_types[@]/%/.xml}"; do
  path=${path/#application//usr/share/mime/application}
  [ -e "$path" ] && fail "left behind: $path"
done
grep -rqs quillmere /usr/share/applications/mimeinfo.cache && fail "mimeinfo.cache still names quillmere"
[ "$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$types/hash.db")" = \
  application/octet-stream ] || fail "the MIME types outlived the package"
echo "1 passed, 0 failed"
