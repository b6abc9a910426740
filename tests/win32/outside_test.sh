#!/usr/bin/env bash
# The real Quillmere.exe under Wine on an X server (run under xvfb-run): files handed to it from
# outside, on its command line and dropped on it by an X client through XDND, which Wine's X11
# driver turns into the system's file drop; --help and --version; the task dialog of a library
# failure with diagnostics; the start without the library; the names a screen reader reads;
# devices and named pipes refused; the program's folder with the test build of the worker: its
# crashes named in the box with no debugger started, and the worker ended with the program when
# that is killed. Boxes and names are read through the window API by window_reader.
set -euo pipefail
wine=$1 folder=$2 make_sample=$3 reader=$4 xdnd_drop=$5 faulty_worker=$6
exe=$folder/Quillmere.exe

work=$(mktemp -d)
# One Wine session for the whole run: each start of a program then skips Wine's own start-up.
wineserver -p
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
pass() { echo "   ok: $*"; passed=$((passed + 1)); }

dos() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
uris() { local u; for u in "$@"; do printf 'file://%s\r\n' "$u"; done; }  # text/uri-list

# X ids of the visible windows captioned Quillmere: the main window and the boxes share it.
quillmere_windows() { xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null || true; }
main_window() {  # the one as large as the client area (without a window manager, X sees that)
  for _ in $(seq 300); do
    for id in $(quillmere_windows); do
      local size
      size=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
      [ "$size" = 353x418 ] && { echo "$id"; return; }
    done
    sleep 0.1
  done
  fail "no main window"
}
box_window() { local m=$1; for id in $(quillmere_windows); do [ "$id" = "$m" ] || echo "$id"; done | head -1; }
count() { quillmere_windows | wc -l; }
focus() { sleep 0.3; xdotool windowfocus --sync "$1"; sleep 0.2; }

box_text() {  # line 1 of the reader's output is the caption
  local text
  text=$("$wine" "$reader" box Quillmere details) || fail "no box"
  tr -d '\r' <<<"$text" | sed 1d
}
close_box() {
  local box
  for _ in $(seq 50); do box=$(box_window "${1:-none}"); [ -n "$box" ] && break; sleep 0.1; done
  [ -n "$box" ] || fail "no box to close"
  focus "$box"
  xdotool key Return
  for _ in $(seq 100); do
    xwininfo -id "$box" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "the box stayed"
}
copy_pane() {  # a click puts the focus in the pane wherever it was
  focus "$1"
  xdotool mousemove --window "$1" 100 100 click 1
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true
}
pane() {  # the pane's text, once it has some (the machine may be slow)
  local text
  for _ in $(seq 20); do
    text=$(copy_pane "$1")
    [ -n "$text" ] && break
    sleep 0.5
  done
  printf '%s\n' "$text"
}
open_dialog() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no open-file dialog"
}
start() { (cd "$work" && exec "$wine" "$exe" "$@") & pid=$!; }
finish() {  # Alt+F4 on the main window; the exit code must be 0
  focus "$1"
  xdotool key alt+F4
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" -eq 0 ] || fail "exit code $code"
}
report_of() {  # $1 pane text, $2 path as the window shows it
  [ "$(sed -n 1p <<<"$1")" = "Opened: $2" ] || fail "first line: $(sed -n 1p <<<"$1")"
  [ "$(wc -l <<<"$1")" -eq 23 ] || fail "$(wc -l <<<"$1") lines: $1"
  grep -qx 'nkeys        2500' <<<"$1" || fail "nkeys: $1"
}

"$wine" "$make_sample" "$work/sample.db"
cp "$work/sample.db" "$work/-x.db"
cp "$work/sample.db" "$work/copy.db"
sample=$(dos "$work/sample.db")
copy=$(dos "$work/copy.db")

echo "== a file on the command line"
start sample.db
main=$(main_window)
sleep 1
[ "$(count)" -eq 1 ] || fail "a box: $(box_text)"
report_of "$(pane "$main")" "$sample"
pass "reported as the full path"
# The dialog's next showing starts at that file: confirming it at once reports it again.
xdotool key Tab Return
dialog=$(open_dialog)
focus "$dialog"
xdotool key Return
sleep 1
report_of "$(pane "$main")" "$sample"
pass "the dialog starts at the given file"
finish "$main"

echo "== the window as a screen reader reads it"
start sample.db
main=$(main_window)
report_of "$(pane "$main")" "$sample"
parts=$("$wine" "$reader" accessible Quillmere | tr -d '\r') || fail "no accessible window: $parts"
# The names are the system's own, the pane's from the static text before it; Wine gives the
# buttons its generic role, so only the pane's role is checked.
[ "$(cut -f2 <<<"$parts")" = "$(printf '%s\n' Quillmere Statistics 'Open BerkeleyDB' Exit)" ] ||
  fail "names: $parts"
[[ $(sed -n 2p <<<"$parts") == *text$'\t'Statistics ]] || fail "the pane: $parts"
pass "the window, the pane named Statistics after a report, the buttons by their captions"
finish "$main"

echo "== -- before a file whose name begins with -"
start -- -x.db
main=$(main_window)
report_of "$(pane "$main")" "$(dos "$work/-x.db")"
pass "-x.db opened"
finish "$main"

echo "== a file the library refuses: the task dialog, the library's diagnostics in its expandable area"
printf 'no database here' > "$work/bad file.db"
start "bad file.db"
text=$(box_text)
[ "$(sed -n 1p <<<"$text")" = "Error #22: Invalid argument." ] || fail "message: $text"
grep -qF "$(dos "$work/bad file.db"): unexpected file type or format" <<<"$text" ||
  fail "details: $text"
main=$(main_window)
close_box "$main"
sleep 1
[ -z "$(copy_pane "$main")" ] || fail "the pane is not empty"
pass "message and details, the pane empty"
finish "$main"

echo "== a database of another kind: its kind first in the task dialog's expandable area"
# Made by the library's own utility on this side: the file is the same bytes on either system.
printf 'key\nvalue\n' | db5.3_load -T -t hash "$work/hash.db"
start hash.db
text=$(box_text)
[ "$(sed -n 1p <<<"$text")" = "Error #22: Invalid argument." ] || fail "message: $text"
grep -qx "The file is a Berkeley DB hash database, not a B-tree (little-endian, pages of [0-9]* bytes)." <<<"$text" ||
  fail "no kind line: $text"
main=$(main_window)
close_box "$main"
pass "the hash database named as such in the details"
finish "$main"

echo "== two files on the command line"
start sample.db copy.db
for _ in $(seq 100); do [ "$(count)" -ge 2 ] && break; sleep 0.1; done
text=$(box_text)
[ "$text" = "Only one file can be opened at a time; 2 were given." ] || fail "box: $text"
main=$(main_window)
close_box "$main"
[ "$(count)" -eq 1 ] || fail "another box: $(box_text)"
sleep 1
[ -z "$(copy_pane "$main")" ] || fail "the pane is not empty"
pass "refused, the window empty"
finish "$main"

echo "== --version, --help, an unknown option"
for row in "--version|Quillmere 1.0.0|0" "--help|Usage: Quillmere.exe [options] [file]|0" \
           "-x.db|Unknown option '-x.db'|1"; do
  IFS='|' read -r option first expected_code <<<"$row"
  start "$option"
  text=$(box_text)
  [ "$(sed -n 1p <<<"$text")" = "$first" ] || fail "$option: $text"
  close_box
  code=0; wait "$pid" || code=$?; pid=
  [ "$code" -eq "$expected_code" ] || fail "$option: exit code $code"
  pass "$option: \"$first\", exit code $code"
done

echo "== drops"
start
main=$(main_window)
"$xdnd_drop" "$main" 100 100 text/uri-list "$(uris "$work/sample.db")" >/dev/null || fail "drop on the pane"
sleep 0.5
report_of "$(pane "$main")" "$sample"
pass "one file dropped on the pane"
"$xdnd_drop" "$main" 40 400 text/uri-list "$(uris "$work/copy.db")" >/dev/null || fail "drop on the window"
sleep 0.5
report_of "$(pane "$main")" "$copy"
pass "one file dropped on the window beside the buttons"
"$xdnd_drop" "$main" 100 100 text/uri-list "$(uris "$work/sample.db" "$work/-x.db")" >/dev/null ||
  fail "drop of two files"
text=$(box_text)
[ "$text" = "Only one file can be opened at a time; 2 were dropped." ] || fail "box: $text"
close_box "$main"
report_of "$(pane "$main")" "$copy"
pass "two files refused, the report kept"
code=0; "$xdnd_drop" "$main" 100 100 text/plain "$work/sample.db" >/dev/null || code=$?
[ "$code" -eq 3 ] || fail "a text drop was taken (status $code)"
report_of "$(pane "$main")" "$copy"
pass "a text drop refused, the pane unchanged"
# Letters that the ANSI code page lacks: that file, by its short name, never the one that the
# system's 8-bit conversion names with near letters ("ab.db", no database here).
fullwidth=$'\uff41\uff42.db'
cp "$work/sample.db" "$work/$fullwidth"
printf 'no database here' >"$work/ab.db"
"$xdnd_drop" "$main" 100 100 text/uri-list "$(uris "$work/$fullwidth")" >/dev/null ||
  fail "drop of $fullwidth"
for _ in $(seq 20); do
  [ "$(count)" -eq 1 ] || fail "a box: $(box_text)"
  text=$(pane "$main")
  [ "$(sed -n 1p <<<"$text")" != "Opened: $copy" ] && break
  sleep 0.5
done
[ "$(count)" -eq 1 ] || fail "a box: $(box_text)"
[[ $(sed -n 1p <<<"$text") == "Opened: $(dos "$work")\\"* ]] || fail "first line: $text"
[[ $(sed -n 1p <<<"$text") != *'\ab.db' ]] || fail "the near letters' file: $text"
[ "$(wc -l <<<"$text")" -eq 23 ] && grep -qx 'nkeys        2500' <<<"$text" || fail "report: $text"
pass "$fullwidth dropped: reported as $(sed -n 's/^Opened: //p' <<<"$text")"
finish "$main"

echo "== start without the library"
mkdir "$work/nolib"
cp "$exe" "$work/nolib/"
(cd "$work/nolib" && exec "$wine" Quillmere.exe) & pid=$!
text=$(box_text)
[ "$(sed -n 1p <<<"$text")" = "Berkeley DB not found (libdb53.dll)" ] || fail "box: $text"
[ "$(wc -l <<<"$text")" -eq 2 ] && [ "${text: -1}" = . ] || fail "no system text and period: $text"
[ "$(count)" -eq 1 ] || fail "the window came before the box was closed"
close_box
main=$(main_window)
[ "$(count)" -eq 1 ] || fail "a second box"
focus "$main"
xdotool key Tab Return
dialog=$(open_dialog)
focus "$dialog"
xdotool type --delay 5 "$sample"
xdotool key Return
text=$(box_text)
[ "$text" = "Berkeley DB not found (libdb53.dll)" ] || fail "Open BerkeleyDB: $text"
close_box "$main"
pass "one box, the window, then \"Open BerkeleyDB\" refused"
finish "$main"

echo "== a device or a named pipe on the command line: refused before the library sees it"
for given in COM1 NUL CON '\\.\pipe\quillmere-outside'; do
  start "$given"
  text=$(box_text)
  [[ $text == "Cannot open "*": it is a device or a named pipe, not a database file." ]] ||
    fail "$given: $text"
  main=$(main_window)
  close_box "$main"
  "$xdnd_drop" "$main" 100 100 text/uri-list "$(uris "$work/sample.db")" >/dev/null || fail "drop"
  sleep 0.5
  report_of "$(pane "$main")" "$sample"
  pass "$given refused (\"$text\"), then a dropped file reported whole"
  finish "$main"
done

# A Windows program of this prefix running (other prefixes on the machine are not ours); a
# Windows program's command line starts with its path (on a drive, or the Unix one for a
# program started by its Unix path under 32-bit Wine).
prefix_processes() {
  local p
  for p in $(pgrep -f "$1"); do
    grep -qzxF "WINEPREFIX=${WINEPREFIX:-$HOME/.wine}" "/proc/$p/environ" 2>/dev/null && echo "$p"
  done
  return 0
}
running() { [ -n "$(prefix_processes "$1")" ]; }

echo "== the worker crashes: the box names the cause, no debugger, the window goes on"
mkdir "$work/faulty"
cp "$folder/Quillmere.exe" "$folder/libdb53.dll" "$work/faulty/"
cp "$faulty_worker" "$work/faulty/quillmere-report.exe"
: >"$work/fault-crash"
: >"$work/fault-recurse"
: >"$work/fault-hang"
for row in "fault-crash|an access violation" "fault-recurse|a stack overflow"; do
  IFS='|' read -r name cause <<<"$row"
  (cd "$work" && exec "$wine" "$work/faulty/Quillmere.exe" "$name") & pid=$!
  text=$(box_text)
  # The message, then in the details what the library's verifier makes of the (empty) file.
  [ "$(head -1 <<<"$text")" = "Cannot read $(dos "$work/$name"): the Berkeley DB library stopped with $cause while reading it." ] ||
    fail "$name: $text"
  grep -q "^The library's verifier finds the file damaged:" <<<"$text" || fail "$name: no verdict: $text"
  ! running winedbg || fail "$name: the debugger started"
  main=$(main_window)
  close_box "$main"
  "$xdnd_drop" "$main" 100 100 text/uri-list "$(uris "$work/sample.db")" >/dev/null || fail "drop"
  sleep 0.5
  report_of "$(pane "$main")" "$sample"
  pass "$name: \"$cause\" in the box, no debugger, then a dropped file reported whole"
  finish "$main"
done

echo "== the program killed while its worker reads: the job object ends the worker"
(cd "$work" && exec "$wine" "$work/faulty/Quillmere.exe" fault-hang) & pid=$!
for _ in $(seq 300); do running '^([A-Za-z]:|/)[^ ]*quillmere-report\.exe' && break; sleep 0.1; done
sleep 1  # the window has handed the worker its request: the worker now waits for good
running '^([A-Za-z]:|/)[^ ]*quillmere-report\.exe' || fail "no worker"
# Ended abruptly, as by the task manager: Wine's process of Quillmere.exe killed (Wine's own
# taskkill does not find it by its name).
viewer=$(prefix_processes '^([A-Za-z]:|/)[^ ]*Quillmere\.exe fault-hang')
[ -n "$viewer" ] || fail "no Quillmere.exe process: $(pgrep -af Quillmere)"
kill -KILL $viewer
wait "$pid" || true
pid=
for _ in $(seq 100); do running '^([A-Za-z]:|/)[^ ]*quillmere-report\.exe' || break; sleep 0.1; done
! running '^([A-Za-z]:|/)[^ ]*quillmere-report\.exe' || fail "the worker outlived the program"
pass "Quillmere.exe killed, its worker ended with it"

echo "outside: $passed passed, 0 failed"
