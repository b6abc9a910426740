#!/usr/bin/env bash
# The real viewer on a real X server (run under xvfb-run), driven as a user drives it: keys
# into the focused window, the pane read back through the clipboard, the error box read as shown.
# One set of scenarios for both windows: COMMAND is the Linux executable, or Wine's loader
# followed by Quillmere.exe, which then runs in a throwaway prefix of its own.
#
# usage: viewer_e2e.sh [options] [--] COMMAND...
#   --make-sample EXE   makes the fixture database (for Windows, a Windows program run by Wine)
#   --harness EXE       prints the core's report of a file, the reference for the pane
#   --make-killers EXE  makes the files that kill the library (killers scenario)
#   --reader EXE        Windows: reads the windows' texts through the window API (WindowReader.c)
#   --caption TEXT      the main window's caption (default Quillmere)
#   --no-library EXE    Linux: the viewer built to load a library that is not there
#   --library NAME      the library's name as the viewer gives it when it is missing
#   --scenarios LIST    comma-separated, from: report keyboard no_library close code_page
#                       density argument killers named exit_during_report name_bytes
#                       replaced (default: every one that applies to the window)
#   --prefix-template DIR   Windows: the throwaway prefix starts as a copy of this booted one
#   --prefix DIR        Windows: run in this prefix as it is (where the program was installed)
#   --make-prefix DIR   Windows: boots a fresh prefix there for --prefix-template, and ends
#   --screenshot FILE   takes a picture of the window with a report, nothing else
set -euo pipefail

caption=Quillmere make_sample='' harness='' make_killers='' reader='' nolib='' library='' scenarios=''
prefix_template='' use_prefix='' make_prefix='' screenshot=''
while [ $# -gt 0 ]; do
  case $1 in
    --make-sample) make_sample=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --make-killers) make_killers=$2; shift 2 ;;
    --reader) reader=$2; shift 2 ;;
    --caption) caption=$2; shift 2 ;;
    --no-library) nolib=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --scenarios) scenarios=$2; shift 2 ;;
    --prefix-template) prefix_template=$2; shift 2 ;;
    --prefix) use_prefix=$2; shift 2 ;;
    --make-prefix) make_prefix=$2; shift 2 ;;
    --screenshot) screenshot=$(realpath -m "$2"); scenarios=screenshot; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [options] [--] COMMAND..." >&2; exit 2; }
if [ -n "$make_prefix" ]; then
  # Booting a prefix takes about a minute here; the tests copy this one instead.
  rm -rf "$make_prefix"
  WINEPREFIX=$make_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$1" wineboot -i >/dev/null 2>&1
  WINEPREFIX=$make_prefix wineserver -w
  exit 0
fi
# Paths made absolute: the viewer runs in a folder of its own.
absolute() { if [[ $1 == */* && -e $1 ]]; then realpath "$1"; else printf '%s' "$1"; fi; }
command=()
for word in "$@"; do command+=("$(absolute "$word")"); done
make_sample=$(absolute "$make_sample") harness=$(absolute "$harness")
reader=$(absolute "$reader") nolib=$(absolute "$nolib") make_killers=$(absolute "$make_killers")
[ -n "$make_sample" ] && [ -n "$harness" ] || { echo "--make-sample and --harness are needed" >&2; exit 2; }

windows=0
case $(basename "${command[0]}") in wine*) windows=1 ;; esac
if [ $windows -eq 1 ]; then
  loader=${command[0]} exe=${command[1]}
  [ -n "$reader" ] || { echo "--reader is needed for a Windows program" >&2; exit 2; }
  : "${library:=libdb53.dll}"
  all=report,keyboard,no_library,close,code_page,density,argument,named,name_bytes
  [ -n "$make_killers" ] && all+=,killers,exit_during_report
else
  exe=${command[0]}
  all=report,keyboard,code_page,argument,named,name_bytes,replaced
  [ -n "$nolib" ] && all+=,no_library
  [ -n "$make_killers" ] && all+=,killers,exit_during_report
fi
: "${scenarios:=$all}"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ $windows -eq 1 ]; then
    rm -rf "${tools:-}" "${files:-}"
    [ -n "$use_prefix" ] || WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ $windows -eq 1 ]; then
    echo "windows up (class, caption):" >&2
    "$loader" "$reader" list >&2 || true
    echo "the keyboard focus in '$caption' (class, text):" >&2
    "$loader" "$reader" focus "$caption" 2>&1 | head -2 >&2 || true
  fi
  exit 1
}

# Qt writes its runtime files there, and warns on standard error without one.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# On Windows everything is on the prefix's own drive C:, as on a user's machine, and the drive
# Z: that Wine maps to the root is taken away: the open-file dialog reads every drive's label,
# and for that one Wine itself complains on standard error.
if [ $windows -eq 1 ]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "$use_prefix" ]; then
    export WINEPREFIX=$use_prefix
  else
    export WINEPREFIX=$work/prefix
    if [ -n "$prefix_template" ]; then
      cp -a "$prefix_template" "$WINEPREFIX"
    else
      "$loader" wineboot -i >/dev/null 2>&1
    fi
  fi
  drive_c=$WINEPREFIX/drive_c
  tools=$(mktemp -d "$drive_c/e2e-tools.XXXX")
  cp "$reader" "$make_sample" "$harness" "$(dirname "$make_sample")"/*.dll "$tools/"
  if [ -n "$make_killers" ]; then
    cp "$make_killers" "$tools/"
    make_killers=$tools/$(basename "$make_killers")
  fi
  reader=$tools/$(basename "$reader")
  make_sample=$tools/$(basename "$make_sample")
  harness=$tools/$(basename "$harness")
  files=$(mktemp -d "$drive_c/e2e-files.XXXX")
  if [ -z "$use_prefix" ]; then
    # The program's folder as it is shipped: the executable, the report's worker and the library.
    mkdir "$drive_c/Quillmere"
    cp "$exe" "$(dirname "$exe")"/quillmere-report.exe "$(dirname "$exe")"/*.dll "$drive_c/Quillmere/"
    exe=$drive_c/Quillmere/$(basename "$exe")
    command[1]=$exe
    rm "$WINEPREFIX/dosdevices/z:"
  fi
else
  files=$work/files
  mkdir "$files"
fi

# Runs one of the test's own programs (under Wine for a Windows build).
tool() {
  if [ $windows -eq 1 ]; then timeout 60 "$loader" "$@" | tr -d '\r'; else timeout 60 "$@"; fi
}

# The path as the viewer's dialog takes and shows it: the files are on the prefix's drive C:.
shown_path() {
  if [ $windows -eq 1 ]; then
    local p=${1#"$drive_c"}
    p=${p//\//\\}
    printf 'C:%s' "$p"
  else
    printf '%s' "$1"
  fi
}

# The title rule of the error box: the file name up to its first period, all but the first
# character in lower case.
title_of() {
  local name=${1##*[/\\]}
  name=${name%%.*}
  printf '%s' "${name:0:1}$(tr '[:upper:]' '[:lower:]' <<<"${name:1}")"
}
box_caption=$(title_of "$exe")

# --- windows on the screen -----------------------------------------------------------------

# Ids of the visible X windows named exactly $1 (xdotool's own matching ignores case).
x_windows_named() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# Linux: Qt marks its boxes and dialogs as dialogs, the main window as normal.
x_windows_of_kind() {  # $1 caption, $2 box|main
  local id type
  for id in $(x_windows_named "$1"); do
    type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null || true)
    case $2:$type in
      box:*DIALOG*|main:*NORMAL*) echo "$id" ;;
    esac
  done
  return 0
}

# How many windows of a kind are up: on Windows a box is told from the main window, which may
# share its caption, by its class.
count_windows() {  # $1 caption, $2 box|main
  if [ $windows -eq 1 ]; then
    tool "$reader" windows "$1" | grep -cx "$2" || true
  else
    x_windows_of_kind "$1" "$2" | wc -l
  fi
}

# The X window of a window of a kind, waiting up to 10 s for it to come.
window() {  # $1 caption, $2 box|main
  local id
  if [ $windows -eq 1 ]; then
    id=$(tool "$reader" xid "$1" "$2") || fail "no $2 captioned '$1'"
    for _ in $(seq 100); do
      xdotool getwindowname "$id" >/dev/null 2>&1 && { echo "$id"; return; }
      sleep 0.1
    done
  else
    for _ in $(seq 100); do
      id=$(x_windows_of_kind "$1" "$2" | head -1)
      [ -n "$id" ] && { echo "$id"; return; }
      sleep 0.1
    done
  fi
  fail "no $2 captioned '$1'"
}

gone() {  # $1 caption, $2 box|main
  for _ in $(seq 100); do
    [ "$(count_windows "$1" "$2")" -eq 0 ] && return 0
    sleep 0.1
  done
  fail "the $2 '$1' stayed"
}

# There is no window manager: give the window the keyboard as one would by clicking it.
focus() { xdotool windowfocus --sync "$1"; }

keys() { xdotool key --delay 20 "$@"; }

# --- the clipboard -------------------------------------------------------------------------

clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }

# Marks the clipboard with a text no window holds, runs the keys that copy, and waits until
# the clipboard holds something else; sets copied to it, line breaks as LF.
copy_with() {
  local mark="not copied $RANDOM$RANDOM" text
  printf '%s' "$mark" | xclip -i -selection clipboard
  for _ in $(seq 50); do [ "$(clipboard)" = "$mark" ] && break; sleep 0.02; done
  # Once more when nothing came: on a loaded machine the X server may drop a key of the first.
  for _ in 1 2; do
    keys "$@"
    for _ in $(seq 100); do
      text=$(clipboard; echo .)   # the dot keeps trailing line breaks
      text=${text%.}
      if [ "$text" != "$mark" ]; then copied=${text//$'\r'/}; return; fi
      sleep 0.05
    done
  done
  [ -z "${pid:-}" ] || kill -0 "$pid" 2>/dev/null || fail "the viewer ended (nothing was copied)"
  fail "nothing was copied by $*"
}

# The pane's whole text as a user copies it, into pane. A mark typed at its end makes the
# selection non-empty, so an empty pane copies too, and a pane without the focus copies
# nothing; the mark is taken out again.
read_pane() {  # $1 the main window
  focus "$1"
  keys ctrl+End numbersign
  copy_with ctrl+Home shift+ctrl+End ctrl+c
  keys ctrl+End BackSpace
  [ "${copied: -1}" = "#" ] || fail "the pane did not end with the mark typed: $copied"
  pane=${copied%#}
}

# The pane's text after the program has added these lines (given one a line): the Qt pane
# puts a line break between lines, the Windows edit control a CR LF after each line.
lines_added() {
  [ -n "$1" ] || return 0
  if [ $windows -eq 1 ]; then printf '%s\n' "$1"; else printf '%s' "$1"; fi
}

expect_report() {  # $1 the main window, $2 the lines expected, $3 what it is
  local text
  text=$(lines_added "$2"; echo .)
  expect_pane "$1" "${text%.}" "$3"
}

# The viewer's workers now: on Linux its children; under Wine the processes of this prefix (by
# their Windows path and the prefix in their environment: other prefixes may run reports too).
workers_now() {
  if [ $windows -eq 1 ]; then
    local p
    for p in $(pgrep -f '^[A-Za-z]:.*quillmere-report\.exe'); do
      { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
        echo "$p"
    done
  elif [ -n "${pid:-}" ]; then
    pgrep -P "$pid" -f quillmere-report || true
  fi
  return 0
}

worker_running() { [ -n "$(workers_now)" ]; }

# A report runs in a worker while the window goes on: the pane is read once no worker is left
# (twice in a row, so that one about to start is not missed between the dialog and the report).
wait_for_report() {
  local quiet=0
  for _ in $(seq 300); do
    if worker_running; then quiet=0; else quiet=$((quiet + 1)); fi
    [ $quiet -ge 2 ] && return 0
    sleep 0.05
  done
  fail "a report did not end"
}

expect_pane() {  # $1 the main window, $2 the text expected, $3 what it is
  wait_for_report
  read_pane "$1"
  [ "$pane" = "$2" ] || fail "$3: the pane holds
$pane
--- instead of
$2"
}

# Reads the box up now: sets box_title and box_message.
read_box() {  # $1 caption
  if [ $windows -eq 1 ]; then
    local seen
    seen=$(tool "$reader" box "$1") || fail "no box captioned '$1'"
    box_title=$(sed -n 1p <<<"$seen")
    box_message=$(sed 1d <<<"$seen")
  else
    # Ctrl+C copies the box as caption and message between rules, then its button.
    local box
    box=$(window "$1" box)
    focus "$box"
    copy_with ctrl+c
    box_title=$(awk '/^-+$/ { n++; next } n == 1' <<<"$copied")
    box_message=$(awk '/^-+$/ { n++; next } n == 2' <<<"$copied")
  fi
}

# The box up now holds a line matching the pattern in its details (on Windows a task dialog's
# expandable area, read through the window API; on Linux the details Ctrl+C copies after the
# buttons' line).
expect_details() {  # $1 caption, $2 extended pattern for a whole line
  local text
  window "$1" box >/dev/null
  if [ $windows -eq 1 ]; then
    text=$(tool "$reader" box "$1" details) || fail "no box captioned '$1'"
  else
    focus "$(window "$1" box)"
    copy_with ctrl+c
    text=$(awk '/^-+$/ { n++; next } n >= 4' <<<"$copied")
  fi
  grep -qxE "$2" <<<"$text" || fail "the box's details lack /$2/:
$text"
}

# Exactly one box, captioned and worded as expected, which Enter closes.
expect_box() {  # $1 caption, $2 message
  window "$1" box >/dev/null
  [ "$(count_windows "$1" box)" -eq 1 ] || fail "not one box captioned '$1'"
  read_box "$1"
  [ "$box_title" = "$1" ] || fail "box caption '$box_title'"
  [ "$box_message" = "$2" ] || fail "box message
$box_message
--- instead of
$2"
  focus "$(window "$1" box)"
  keys Return
  gone "$1" box
  back_to_main
}

# With no window manager the keyboard goes nowhere once a dialog has gone: give it back.
back_to_main() { [ -z "${main:-}" ] || focus "$main"; }


# --- the viewer ----------------------------------------------------------------------------

# Runs the command in the program's folder, as a shortcut starts a Windows program: not in the
# test's, where the system's search for the library would find the tests' copy of it.
run_in_folder() {
  local folder=/
  if [ $windows -eq 1 ]; then folder=$(dirname "$2"); fi
  [ -d "$folder" ] || folder=/
  cd "$folder" && exec "$@"
}

# Starts the viewer (the command, then $@); sets pid and main.
start() {
  local log=$work/stderr.$((${#pids[@]} + 1))
  run_in_folder "${command[@]}" "$@" 2>"$log" & pids+=($!)
  pid=$!
  stderr_log=$log
  main=$(window "$caption" main)
}

# The viewer must end by itself with code 0, and have written nothing on standard error.
expect_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the viewer did not end"
  local code=0
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code"
  expect_quiet "$stderr_log"
}

expect_quiet() {
  [ ! -s "$1" ] || fail "the viewer wrote on standard error: $(cat "$1")"
}

expect_running() { kill -0 "$pid" 2>/dev/null || fail "the viewer ended"; }

# Types into the focused one-line name box until it reads back as typed, as a user looks at it.
# For a letter that the keyboard's layout lacks, xdotool maps a key for a moment: a window
# reading its keys later than that gets nothing, so each try types more slowly.
type_name() {
  local delay
  for delay in 10 40 80 160 320; do
    keys End shift+Home BackSpace
    xdotool type --delay "$delay" "$1"
    copy_with End shift+Home ctrl+c
    [ "$copied" = "$1" ] && { keys End; return; }
  done
  fail "the dialog's name box does not read back '$1' but '$copied'"
}

# "Open BerkeleyDB", with the focus on it, then the dialog: a path typed, or the name it shows
# confirmed, or cancelled.
open_dialog() {
  focus "$main"
  keys Return
  dialog=$(window Open box)
  focus "$dialog"
}
open_file() {  # $1 path
  open_dialog
  type_name "$(shown_path "$1")"
  close_dialog Return
}
close_dialog() {  # $1 the key
  keys "$1"
  gone Open box
  back_to_main
}

# What the report of $1 must be: the core's own report of the same path.
# (Under Wine the harness writes the ANSI code page's bytes, the clipboard gives UTF-8.)
reference() {
  if [ $windows -eq 1 ]; then
    tool "$harness" "$(shown_path "$1")" | iconv -f CP1252 -t UTF-8
  else
    tool "$harness" "$1"
  fi
}

# The fixtures.
sample=$files/sample.db
tool "$make_sample" "$(shown_path "$sample")"
printf 'no database here' >"$files/bad file.db"
mkdir "$files/folder.db"
cp "$sample" "$files/folder.db/inside.db"
expected=$(reference "$sample")
[ "$(wc -l <<<"$expected")" -eq 23 ] || fail "reference report: $expected"
grep -qx 'nkeys        2500' <<<"$expected" || fail "reference report: $expected"
# Only the metadata page: the open works, the statistics fail.
pagesize=$(sed -n 's/^pagesize *//p' <<<"$expected")
head -c "$pagesize" "$sample" >"$files/cut.db"

# The rows that fail: path, message, what stays in the pane.
failure_rows=(
  "$files/bad file.db|Error #22: Invalid argument.|"
  "$files/none.db|Error #2: No such file or directory.|"
  "$files/cut.db|Error #22: Invalid argument.|Opened: $(shown_path "$files/cut.db")
"
)
if [ $windows -eq 0 ]; then
  mkfifo "$files/pipe.db"
  failure_rows+=("$files/pipe.db|Cannot open $files/pipe.db: it is a named pipe (FIFO), not a database file.|")
fi

# --- scenarios -----------------------------------------------------------------------------

scenario_report() {
  start
  if [ $windows -eq 1 ]; then
    [ "$(tool "$reader" client "$caption")" = "353 418" ] ||
      fail "client size $(tool "$reader" client "$caption")"
    [ "$(tool "$reader" style "$caption")" = $'maximize 0\nminimize 1\nsizable 0' ] ||
      fail "frame: $(tool "$reader" style "$caption")"
  else
    [ "$(xdotool getwindowgeometry "$main" | sed -n 's/ *Geometry: //p')" = 353x418 ] ||
      fail "size: $(xdotool getwindowgeometry "$main")"
    local hints mwm functions
    hints=$(xprop -id "$main" WM_NORMAL_HINTS)
    grep -q 'minimum size: 353 by 418' <<<"$hints" || fail "minimum size: $hints"
    grep -q 'maximum size: 353 by 418' <<<"$hints" || fail "maximum size: $hints"
    # Motif hints: bit 0x10 of the functions is "maximize", 0x08 "minimize".
    mwm=$(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //')
    functions=$(cut -d, -f2 <<<"$mwm" | tr -d ' ')
    (( (functions & 0x10) == 0 )) || fail "the window can be maximized: $mwm"
    (( (functions & 0x08) != 0 )) || fail "the window cannot be minimized: $mwm"
  fi

  # After a dialog or a box the focus is back on "Open BerkeleyDB": Shift+Tab to the pane.
  focus "$main"
  keys Tab
  open_file "$sample"
  keys shift+Tab
  expect_report "$main" "$expected" "report"

  # The same file again, over other text: the dialog offers the file it returned last.
  keys ctrl+Home shift+ctrl+End
  xdotool type --delay 10 "other text"
  expect_pane "$main" "other text" "text typed"
  keys Tab
  open_dialog
  copy_with End shift+Home ctrl+c
  [ "$copied" = sample.db ] || fail "the dialog offers '$copied'"
  keys End
  close_dialog Return
  keys shift+Tab
  expect_report "$main" "$expected" "the same file again"

  keys Tab
  open_dialog
  close_dialog Escape
  keys shift+Tab
  expect_report "$main" "$expected" "after cancelling"

  local row path message rest
  for row in "${failure_rows[@]}"; do
    path=${row%%|*} rest=${row#*|}
    message=${rest%%|*} rest=${rest#*|}
    echo "   $(basename "$path"): $message"
    keys Tab
    open_file "$path"
    expect_box "$box_caption" "$message"
    expect_running
    keys shift+Tab
    expect_report "$main" "$rest" "after '$message'"
  done
  [ ! -e "$files/none.db" ] || fail "a missing file was created"

  # A folder's path typed in the dialog opens the folder in it: a name typed next is there.
  keys Tab
  open_dialog
  type_name "$(shown_path "$files/folder.db")"
  keys Return
  type_name inside.db
  close_dialog Return
  keys shift+Tab
  expect_report "$main" "$(reference "$files/folder.db/inside.db")" "a file of the folder"

  keys Tab
  open_file "$sample"
  keys shift+Tab
  expect_report "$main" "$expected" "after the failures"
  keys Tab Tab space     # "Exit"
  expect_exit
}

scenario_keyboard() {
  start
  expect_pane "$main" "" "at start"     # the focus in the pane, which is empty
  xdotool type --delay 10 "a"
  keys Return
  xdotool type --delay 10 "b"
  keys Escape
  expect_pane "$main" $'a\nb' "Enter and Escape in the pane"
  expect_running

  # Forwards: "Open BerkeleyDB", "Exit", the pane; Escape does nothing on either button.
  keys Tab Escape space
  dialog=$(window Open box)
  focus "$dialog"
  close_dialog Escape
  keys Tab Escape Tab
  expect_pane "$main" $'a\nb' "Tab from \"Exit\""
  [ "$(count_windows "$box_caption" box)" -eq 0 ] || fail "a box came up"

  # Backwards: "Exit", "Open BerkeleyDB", the pane, "Exit" pressed with Enter.
  keys shift+Tab shift+Tab
  open_dialog
  close_dialog Escape
  keys shift+Tab
  expect_pane "$main" $'a\nb' "Shift+Tab from \"Open BerkeleyDB\""
  keys shift+Tab Return
  expect_exit
}

scenario_no_library() {
  local viewer lib=$library
  if [ $windows -eq 1 ]; then
    mkdir "$drive_c/alone"
    cp "$exe" "$drive_c/alone/"
    viewer=("$loader" "$drive_c/alone/$(basename "$exe")")
    system_text="Module not found."
  else
    viewer=("$nolib")
    system_text="$lib: cannot open shared object file: No such file or directory."
  fi
  local title
  title=$(title_of "${viewer[-1]}")
  main=''
  run_in_folder "${viewer[@]}" 2>"$work/stderr.nolib" & pids+=($!)
  pid=$! stderr_log=$work/stderr.nolib
  window "$title" box >/dev/null
  [ "$(count_windows "$caption" main)" -eq 0 ] || fail "the window came before the box closed"
  expect_box "$title" "Berkeley DB not found ($lib)
$system_text"
  main=$(window "$caption" main)
  [ "$(count_windows "$title" box)" -eq 0 ] || fail "a second box"
  expect_pane "$main" "" "without the library"
  keys Tab
  open_file "$sample"
  expect_box "$title" "Berkeley DB not found ($lib)"
  keys shift+Tab
  expect_pane "$main" "" "refused"
  keys Tab Tab Return
  expect_exit
}

# Windows: the title bar's close button and Alt+F4 (there is no window manager for them under
# Xvfb on Linux; the widget tests close the Qt window).
scenario_close() {
  start
  focus "$main"
  keys alt+F4
  expect_exit
  start
  tool "$reader" close "$caption"
  expect_exit
}

# A file under a directory whose name has letters beyond ASCII: on Windows, letters of the
# ANSI code page, which is the paths' encoding there.
scenario_code_page() {
  local dir
  if [ $windows -eq 1 ]; then
    [ "$(tool "$reader" acp)" = 1252 ] || fail "Wine's ANSI code page is $(tool "$reader" acp)"
    dir="$files/Grüße"
  else
    dir="$files/Données żółw"
  fi
  mkdir "$dir"
  cp "$sample" "$dir/orders.db"
  start
  focus "$main"
  keys Tab
  open_file "$dir/orders.db"
  keys shift+Tab
  expect_report "$main" "$(reference "$dir/orders.db")" "report under '$dir'"
  keys Tab Tab Return
  expect_exit
}

# Windows: at 144 pixels per inch the layout scales by 1.5.
scenario_density() {
  tool reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
  start
  [ "$(tool "$reader" client "$caption")" = "530 627" ] ||
    fail "client size at 144 ppi: $(tool "$reader" client "$caption")"
  focus "$main"
  keys Tab
  open_file "$sample"
  keys shift+Tab
  expect_report "$main" "$expected" "report at 144 ppi"
  keys Tab Tab Return
  expect_exit
}

# Not a test: a picture of the window with a report of a file where a user keeps one, in
# Documents (on Linux the caller gives a private /home/user/Documents).
scenario_screenshot() {
  local dir
  if [ $windows -eq 1 ]; then dir=$drive_c/Users/user/Documents; else dir=/home/user/Documents; fi
  mkdir -p "$dir"
  cp "$sample" "$dir/orders.db"
  start
  focus "$main"
  keys Tab
  open_file "$dir/orders.db"
  keys shift+Tab
  expect_report "$main" "$(reference "$dir/orders.db")" "report for the picture"
  keys ctrl+Home
  import -window "$main" "$screenshot"
  keys Tab Tab Return
  expect_exit
}

# The file handed on the command line is reported as if chosen in the dialog.
scenario_argument() {
  start "$(shown_path "$sample")"
  expect_report "$main" "$expected" "report of the argument"
  keys Tab Tab Return
  expect_exit
}

# Files on which the library crashes or never returns: the window outlives each, says what
# happened, keeps what the report had shown, and reports a sound file whole right after.
scenario_killers() {
  [ -n "$make_killers" ] || fail "--make-killers is needed"
  local killers name crash path message
  killers=$(tool "$make_killers" "$(shown_path "$files")") || fail "make_killer_files: $killers"
  export QUILLMERE_REPORT_TIME_LIMIT=3
  start
  focus "$main"
  while IFS='|' read -r name crash; do
    path=$files/$name.db
    if [ -z "$crash" ]; then
      message="Cannot read $(shown_path "$path"): the Berkeley DB library did not finish reading it within 3 s."
    else
      message="Cannot read $(shown_path "$path"): the Berkeley DB library stopped with $crash while reading it."
    fi
    echo "   $name: $message"
    keys Tab
    open_file "$path"
    # The box comes after the time limit and the verifier's few seconds.
    for _ in $(seq 450); do
      [ "$(count_windows "$box_caption" box)" -ge 1 ] && break
      sleep 0.1
    done
    expect_details "$box_caption" "The library's verifier .*"
    expect_box "$box_caption" "$message"
    expect_running
    keys shift+Tab
    expect_report "$main" "Opened: $(shown_path "$path")
" "after '$name'"
    keys Tab
    open_file "$sample"
    keys shift+Tab
    expect_report "$main" "$expected" "the sample after '$name'"
  done <<<"$killers"

  # A database of another kind, made by the library's own utility on this side (the same bytes
  # on either system): the message as for any refused file, the kind first in the details.
  printf 'key\nvalue\n' | db5.3_load -T -t hash "$files/other-kind.db"
  keys Tab
  open_file "$files/other-kind.db"
  expect_details "$box_caption" \
    'The file is a Berkeley DB hash database, not a B-tree \(little-endian, pages of [0-9]+ bytes\)\.'
  expect_box "$box_caption" "Error #22: Invalid argument."
  echo "   other-kind: the hash database named in the details"
  keys shift+Tab
  expect_pane "$main" "" "after the hash database"
  keys Tab Tab Return
  expect_exit

  # Once with the limit that ships: the file the library loops on is ended at it.
  unset QUILLMERE_REPORT_TIME_LIMIT
  name=$(awk -F'|' '$2 == "" { print $1; exit }' <<<"$killers")
  path=$files/$name.db
  message="Cannot read $(shown_path "$path"): the Berkeley DB library did not finish reading it within 25 s."
  echo "   $name with the limit that ships: $message"
  start
  focus "$main"
  keys Tab
  open_file "$path"
  for _ in $(seq 450); do
    [ "$(count_windows "$box_caption" box)" -ge 1 ] && break
    sleep 0.1
  done
  expect_box "$box_caption" "$message"
  keys shift+Tab
  expect_report "$main" "Opened: $(shown_path "$path")
" "after '$name' with the limit that ships"
  keys Tab Tab Return
  expect_exit
}

# Waits up to 10 s for a report's worker; sets workers to their ids.
wait_for_worker() {
  for _ in $(seq 100); do
    workers=$(workers_now)
    [ -n "$workers" ] && return 0
    sleep 0.1
  done
  fail "no report ran"
}

# Exit (on Windows also the close box and Alt+F4) during the report of a file named on the
# command line, one on which the library never returns: the program ends at once, and nothing of
# it stays running without a window.
scenario_exit_during_report() {
  [ -n "$make_killers" ] || fail "--make-killers is needed"
  local killers looping way ways=(exit) p
  killers=$(tool "$make_killers" "$(shown_path "$files")") || fail "make_killer_files: $killers"
  looping=$files/$(awk -F'|' '$2 == "" { print $1; exit }' <<<"$killers").db
  [ $windows -eq 0 ] || ways+=(close_box alt_f4)
  for way in "${ways[@]}"; do
    echo "   $way after 2 s"
    start "$(shown_path "$looping")"
    wait_for_worker
    sleep 2
    case $way in
      exit) xdotool mousemove --window "$main" 284 397 click 1 ;;  # the middle of "Exit"
      close_box) tool "$reader" close "$caption" ;;
      alt_f4) focus "$main"; keys alt+F4 ;;
    esac
    expect_exit
    for p in $workers; do
      for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
      ! kill -0 "$p" 2>/dev/null || fail "the worker stayed after '$way'"
    done
  done
}

# Once the report has ended, no box is up: its message otherwise.
expect_no_box() {
  wait_for_report
  [ "$(count_windows "$box_caption" box)" -eq 0 ] ||
    { read_box "$box_caption"; fail "a box: $box_message"; }
}

# A name on the command line that the system's own text conversion would change: on Linux one
# that is not UTF-8, which reaches the library as the bytes given and is shown decoded for display
# (each byte that is not UTF-8 as U+FFFD); on Windows one with letters that the ANSI code page
# lacks, reported as that file (by its short name), not as the file named by the near letters
# that the system's 8-bit conversion puts.
scenario_name_bytes() {
  local name shown
  if [ $windows -eq 1 ]; then
    name=$'\uff41\uff42.db'            # fullwidth "ab.db"
    cp "$files/bad file.db" "$files/ab.db"  # what the near letters name: no database
    cp "$sample" "$files/$name"
    start "$(shown_path "$files/$name")"
    expect_no_box
    read_pane "$main"
    shown=$(head -1 <<<"$pane")
    [[ $shown == "Opened: $(shown_path "$files")\\"* ]] || fail "the pane begins: $shown"
    [[ $shown != *'\ab.db' ]] || fail "the near letters' file was reported: $shown"
    [ "$(tail -n +2 <<<"$pane")" = "$(tail -n +2 <<<"$expected")" ] ||
      fail "not the sample's report: $pane"
    echo "   $name reported as ${shown#Opened: }"
  else
    name=$'bad\xff\xfebytes.db'
    cp "$sample" "$files/$name"
    start "$files/$name"
    expect_no_box
    expect_report "$main" "$(reference "$files/$name" |
      LC_ALL=C sed $'1s/\xff\xfe/\xef\xbf\xbd\xef\xbf\xbd/')" "the report of a name not UTF-8"
  fi
  keys Tab Tab Return
  expect_exit
}

# --- named databases ------------------------------------------------------------------------

# A file of two named B-tree databases: the file's own report, then a block for each.
scenario_named() {
  local file=$files/named.db report
  tool "$make_sample" --named "$(shown_path "$file")"
  report=$(reference "$file")
  [ "$(wc -l <<<"$report")" -eq $((23 + 2 * 24)) ] || fail "reference report: $report"
  [ "$(grep -c '^Database: ' <<<"$report")" -eq 2 ] || fail "reference report: $report"
  grep -qx 'Database: customers' <<<"$report" || fail "reference report: $report"
  grep -qx 'Database: orders' <<<"$report" || fail "reference report: $report"
  grep -qx 'ndata        12000' <<<"$report" || fail "reference report: $report"
  start
  focus "$main"
  keys Tab
  open_file "$file"
  keys shift+Tab
  expect_report "$main" "$report" "the file of named databases"
  keys Tab
  open_file "$sample"
  keys shift+Tab
  expect_report "$main" "$expected" "a file without named databases after it"
  keys Tab Tab Return
  expect_exit
}

# A file the library crashes on after a while (a page two levels below the root points back at
# it: the library recurses until its stack is gone, after about 2 s on Linux; on Windows its
# worker's stack is gone too soon to replace the file in time) replaced by rename during the read
# with a sound file of the same size and time, as a copy kept in step is: the box says that the
# file changed while it was read, never a verdict on the file that came after it.
scenario_replaced() {
  local sound=$files/sound.db damaged=$files/replaced.db p
  seq -f 'key%06g' 1 20000 | awk '{ print; print "value of " $0 }' |
    db5.3_load -T -t btree -c db_pagesize=512 "$sound"
  cp "$sound" "$damaged"
  deep_cycle "$damaged" || fail "the tree is too low for a cycle"
  start "$(shown_path "$damaged")"
  wait_for_worker
  sleep 0.5
  touch -r "$damaged" "$sound"
  mv "$sound" "$damaged"
  for p in $workers; do
    kill -0 "$p" 2>/dev/null || fail "the library ended before the file was replaced"
  done
  for _ in $(seq 300); do
    [ "$(count_windows "$box_caption" box)" -ge 1 ] && break
    sleep 0.1
  done
  expect_box "$box_caption" \
    "Cannot read $(shown_path "$damaged"): the file changed while it was read."
  expect_report "$main" "Opened: $(shown_path "$damaged")
" "after the file was replaced"
  keys Tab Tab Return
  expect_exit
}

# Page numbers and offsets of a B-tree file in this machine's (little-endian) byte order.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u8() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
put32() {  # $1 file, $2 value, $3 offset
  local v=$2
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none
}

# The last child of the root's second child, itself an internal page, made the root. An internal
# page's item: its offset in the index after the 26-byte header, the child 4 bytes into it.
deep_cycle() {
  local f=$1 size root below at item
  size=$(u32 "$f" 20) root=$(u32 "$f" 88)
  at=$((root * size))
  item=$((at + $(u16 "$f" $((at + 28)))))
  below=$(u32 "$f" $((item + 4)))
  at=$((below * size))
  [ "$(u8 "$f" $((at + 24)))" -ge 2 ] || return 1
  item=$((at + $(u16 "$f" $((at + 26 + 2 * ($(u16 "$f" $((at + 20))) - 1))))))
  put32 "$f" "$root" $((item + 4))
}

passed=0
IFS=, read -r -a chosen <<<"$scenarios"
for s in "${chosen[@]}"; do
  declare -F "scenario_$s" >/dev/null || fail "no scenario '$s'"
  echo "== $s"
  SECONDS=0
  "scenario_$s"
  echo "   passed in ${SECONDS} s"
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
