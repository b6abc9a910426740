#!/usr/bin/env bash
# The real executables on a real X server (run under xvfb-run): the window's size hints, a
# report opened with the keyboard and read back through the clipboard, an error box for a bad
# file, "Exit" with exit code 0; and a start without the library: one error box, then the window.
set -euo pipefail
viewer=$1 nolib_viewer=$2 make_sample=$3

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Ids of the visible windows captioned exactly $1 (xdotool's own matching ignores case).
windows_named() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# Prints the id of the visible window captioned $1, waiting up to 10 s.
window() {
  for _ in $(seq 100); do
    local id
    id=$(windows_named "$1" | head -1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window captioned '$1'"
}

gone() {
  for _ in $(seq 100); do
    [ -z "$(windows_named "$1")" ] && return 0
    sleep 0.1
  done
  fail "window '$1' stayed"
}

count_windows() { windows_named "$1" | wc -l; }

# There is no window manager: give the window the keyboard as one would, once it is ready.
focus() { sleep 0.3; xdotool windowfocus --sync "$1"; sleep 0.2; }

clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }

"$make_sample" "$work/sample.db"
printf 'no database here' > "$work/bad file.db"

echo "== start, size hints"
"$viewer" 2>"$work/stderr" & pids+=($!); pid=$!
main=$(window Quillmere)
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
grep -q 'minimum size: 353 by 418' <<<"$hints" || fail "minimum size: $hints"
grep -q 'maximum size: 353 by 418' <<<"$hints" || fail "maximum size: $hints"
# Motif hints: bit 0x10 of the functions is "maximize".
mwm=$(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //')
functions=$(cut -d, -f2 <<<"$mwm" | tr -d ' ')
(( (functions & 0x10) == 0 )) || fail "window can be maximized: $mwm"
(( (functions & 0x08) != 0 )) || fail "window cannot be minimized: $mwm"

echo "== report through the dialog"
focus "$main"
xdotool key Tab Return          # pane -> "Open BerkeleyDB", press it
dialog=$(window Open)
focus "$dialog"
xdotool type --delay 5 "$work/sample.db"
xdotool key Return
gone Open
focus "$main"
xdotool key shift+Tab ctrl+a ctrl+c   # back to the pane, copy it all
sleep 0.3
text=$(clipboard)
expected_first="Opened: $work/sample.db"
[ "$(sed -n 1p <<<"$text")" = "$expected_first" ] || fail "first line: $(sed -n 1p <<<"$text")"
[ "$(wc -l <<<"$text")" -eq 23 ] || fail "line count $(wc -l <<<"$text"): $text"
grep -qx 'nkeys        2500' <<<"$text" || fail "nkeys: $text"
grep -qx 'magic        340322' <<<"$text" || fail "magic: $text"
echo "$text" | sed 's/^/   /'

echo "== error box for a bad file"
xdotool key Tab Return          # pane -> "Open BerkeleyDB"
dialog=$(window Open)
focus "$dialog"
xdotool key ctrl+a
xdotool type --delay 5 "$work/bad file.db"
xdotool key Return
box=$(window quillmere)
focus "$box"
xdotool key ctrl+c
sleep 0.3
clipboard | grep -qx 'Error #22: Invalid argument\.' || fail "box text: $(clipboard)"
xdotool key Return
gone quillmere
kill -0 "$pid" || fail "the viewer ended after the error"

echo "== Exit"
focus "$main"
xdotool key Tab Return          # "Open BerkeleyDB" -> "Exit", press it
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" && code=0 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code"

echo "== start without the library"
title=$(basename "$nolib_viewer")
title="${title:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${title:1}")"
"$nolib_viewer" 2>/dev/null & pids+=($!); pid=$!
box=$(window "$title")
focus "$box"
[ "$(count_windows "$title")" -eq 1 ] || fail "more than one error box"
[ "$(count_windows Quillmere)" -eq 0 ] || fail "window shown before the box was closed"
xdotool key ctrl+c
sleep 0.3
clipboard | grep -q '^Berkeley DB not found (' || fail "box text: $(clipboard)"
xdotool key Return
main=$(window Quillmere)
[ "$(count_windows "$title")" -eq 0 ] || fail "a second error box"
focus "$main"
xdotool type x
xdotool key ctrl+a ctrl+c
sleep 0.3
[ "$(clipboard)" = "x" ] || fail "pane was not empty: $(clipboard)"
xdotool key Tab Tab Return      # "Exit"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" && code=0 || code=$?
[ "$code" -eq 0 ] || fail "exit code $code"
echo "1 passed, 0 failed"
