#!/usr/bin/env bash
# The MIME types of data/quillmere-mime.xml as a desktop finds them, installed nowhere: the rules
# go into a private XDG_DATA_HOME beside the system's database, and each file's type is read
# back through xdg-mime without a desktop (the shared MIME database's own reader) and as GNOME's
# file manager reads it (GIO). Files of every kind in both byte orders, encrypted ones, a file
# of named databases and a map made as a mail server's map tool makes one get their kind's type;
# a text file, an empty file and random bytes get none of them. The desktop entry and the
# AppStream metadata name the same types.
# Usage: mime_test.sh SOURCE_DIR MAKE_TYPE_FIXTURES
set -euo pipefail
source_dir=$(cd "$1" && pwd) make_type_fixtures=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export XDG_RUNTIME_DIR=$work/runtime
unset XDG_DATA_DIRS  # the system's own database, at its standard place
mkdir -p "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$source_dir/data/quillmere-mime.xml" "$XDG_DATA_HOME/mime/packages/quillmere.xml"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"

files=$work/files
mkdir "$files"
"$make_type_fixtures" "$files" || fail "make_type_fixtures"
# A map as the mail server's tool writes one from "key value" lines: a hash database.
printf 'postmaster root\nabuse root\nroot me@example.org\n' >"$files/aliases"
awk '{ print $1; print $2 }' "$files/aliases" | db5.3_load -T -t hash "$files/aliases.db" ||
  fail "db5.3_load"
: >"$files/empty"
head -c 8192 /dev/urandom >"$files/random"

expected="btree.db application/x-berkeley-db-btree
btree-other-order.db application/x-berkeley-db-btree
btree-encrypted.db application/x-berkeley-db-btree
named.db application/x-berkeley-db-btree
recno.db application/x-berkeley-db-recno
recno-other-order.db application/x-berkeley-db-recno
recno-encrypted.db application/x-berkeley-db-recno
hash.db application/x-berkeley-db-hash
hash-other-order.db application/x-berkeley-db-hash
hash-encrypted.db application/x-berkeley-db-hash
aliases.db application/x-berkeley-db-hash
queue.db application/x-berkeley-db-queue
queue-other-order.db application/x-berkeley-db-queue
queue-encrypted.db application/x-berkeley-db-queue
heap.db application/x-berkeley-db-heap
heap-other-order.db application/x-berkeley-db-heap
heap-encrypted.db application/x-berkeley-db-heap
aliases text/plain
empty text/plain|application/x-zerosize
random application/octet-stream
random.db application/octet-stream"

# A want of WANT|OTHER takes either: Debian 12 calls an empty file text/plain, Debian 13
# application/x-zerosize; neither is a type of ours.
failed=0
while read -r f want; do
  generic=$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$files/$f")
  gnome=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$files/$f")
  printf '%-22s %-34s %s\n' "$f" "$generic" "$gnome"
  for got in "$generic" "$gnome"; do
    [[ "|$want|" = *"|$got|"* ]] || { echo "FAIL: $f: $got instead of $want" >&2; failed=1; }
  done
done <<<"$expected"
[ "$failed" -eq 0 ] || fail "the types above"

# Without the rules a Berkeley DB file is nothing the system knows: they take no type of its.
rm "$XDG_DATA_HOME/mime/packages/quillmere.xml"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"
[ "$(env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$files/hash.db")" = \
  application/octet-stream ] || fail "the system's own database has a type for a hash file"

types="application/x-berkeley-db-btree;application/x-berkeley-db-recno;\
application/x-berkeley-db-hash;application/x-berkeley-db-queue;application/x-berkeley-db-heap;"
grep -qx "MimeType=$types" "$source_dir/data/quillmere.desktop" ||
  fail "the desktop entry's MimeType is not $types"
mediatypes=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' \
  "$source_dir/data/org.quillmere.quillmere.metainfo.xml" | tr '\n' ';')
[ "$mediatypes" = "$types" ] || fail "AppStream's mediatypes: $mediatypes"
echo "1 passed, 0 failed"
