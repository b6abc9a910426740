#!/usr/bin/env bash
# The Windows installers under Wine, in a throwaway prefix: each installs silently into its
# Program Files folder with a Start-menu shortcut and an "Open with" entry for .db files that
# leaves the extension's default program alone; the installed program, started as that entry
# starts it, reports a fixture; the silent uninstall leaves nothing of it. With both builds, an
# installer also replaces a copy of the other build. The ZIP holds the same files.
#
# Usage: installer_test.sh BUILD_DIR...   (Windows builds with `cpack -B packages` done)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
started=$SECONDS

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $* (at $((SECONDS - started)) s)"; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Mono or Gecko download prompts, and no menu entry in the desktop for our shortcut: Wine
# would make one in the user's own menus; any it still makes goes to the throwaway folders.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Every Wine call is bounded: a dialog waiting for a click must fail the test, not hang it.
w() { timeout 120 wine "$@"; }
settle() { timeout 120 wineserver -w || fail "Wine processes still running after 120 s"; }

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# The registry as reg shows it: the keys the installers write, in both views, read at once
# (each reg call costs a Wine start) into $work/reg.txt; the checks below look in that copy.
read_registry() {
  local view
  : >"$work/reg.txt"
  for view in "32 $uninstall_key" "64 $uninstall_key" "64 $app_key" "64 $progid_key" \
    "32 $app_key" "32 $progid_key" "64 $ext_key"; do
    echo "[view ${view%% *}]" >>"$work/reg.txt"
    { w reg query "${view#* }" /s /reg:"${view%% *}" 2>/dev/null || true; } | tr -d '\r' >>"$work/reg.txt"
  done
}
# reg_get VIEW KEY [NAME]: the value's data (the default value without NAME); fails if absent.
reg_get() {
  awk -v view="[view $1]" -v key="${2/HKLM/HKEY_LOCAL_MACHINE}" -v name="${3:-(Default)}" '
    /^\[view / { inview = ($0 == view); next }
    /^HKEY_/ { inkey = inview && tolower($0) == tolower(key); next }
    inkey && index($0, "    " name "    ") == 1 {
      data = substr($0, length(name) + 9)
      sub(/^REG_[A-Z_]*/, "", data)
      sub(/^    /, "", data)
      # How reg shows a key without a default value.
      if (data == "(value not set)") exit 1
      print data; found = 1; exit
    }
    END { exit !found }' "$work/reg.txt"
}
reg_has_key() {
  awk -v view="[view $1]" -v key="${2/HKLM/HKEY_LOCAL_MACHINE}" '
    /^\[view / { inview = ($0 == view); next }
    inview && tolower($0) == tolower(key) { found = 1; exit }
    END { exit !found }' "$work/reg.txt"
}
reg_has_value() { reg_get "$@" >/dev/null; }
expect_value() {  # VIEW KEY NAME EXPECTED
  local got
  got=$(reg_get "$1" "$2" "$3") || fail "no value '$3' in $2 (view $1)"
  [ "$got" = "$4" ] || fail "$2 '$3' (view $1) is '$got', expected '$4'"
}

classes='HKLM\Software\Classes'
app_key="$classes\\Applications\\Quillmere.exe"
progid=Quillmere.BerkeleyDB
progid_key="$classes\\$progid"
ext_key="$classes\\.db"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere'
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
installed_files="LICENSE-Berkeley-DB.txt LICENSE.txt Quillmere.exe SOURCE.txt Uninstall.exe libdb53.dll quillmere-report.exe"

step "a fresh prefix"
timeout 300 wineboot --init >/dev/null 2>&1 || fail "wineboot"
settle

# Another program's claim on .db, which must outlive our install and uninstall: its default
# program, with ("listed") or without a line in the extension's "Open with" list; or none.
seed_other_program() {  # full|default|none
  w reg delete "$ext_key" /f /reg:64 >/dev/null 2>&1 || true
  other_progid='' other_listed=0
  [ "$1" = none ] && return
  other_progid=OtherProgram.Database
  w reg add "$ext_key" /ve /d "$other_progid" /f /reg:64 >/dev/null
  if [ "$1" = full ]; then
    w reg add "$ext_key\\OpenWithProgids" /v "$other_progid" /t REG_NONE /f /reg:64 >/dev/null
    other_listed=1
  fi
}

# Sets, for the build in $1: arch, view, dir (Unix), dir_win, the package files.
use_build() {
  build=$1
  version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
  if [ -f "$build/packages/Quillmere-$version-win64.exe" ]; then
    arch=win64 view=64 other_view=32 pe=pei-x86-64 loader=/usr/lib/wine/wine64
    dir_win='C:\Program Files\Quillmere' other_dir="$WINEPREFIX/drive_c/Program Files (x86)/Quillmere"
    dir="$WINEPREFIX/drive_c/Program Files/Quillmere"
  else
    arch=win32 view=32 other_view=64 pe=pei-i386 loader=/usr/lib/wine/wine
    dir_win='C:\Program Files (x86)\Quillmere' other_dir="$WINEPREFIX/drive_c/Program Files/Quillmere"
    dir="$WINEPREFIX/drive_c/Program Files (x86)/Quillmere"
  fi
  installer=$build/packages/Quillmere-$version-$arch.exe
  zip=$build/packages/Quillmere-$version-$arch.zip
  [ -f "$installer" ] || fail "no installer $installer"
  [ -f "$zip" ] || fail "no ZIP $zip"
}

install_silently() {
  step "$arch: silent install"
  w "$installer" /S || fail "$installer /S exited with $?"
  settle
}

check_installed() {
  step "$arch: the files"
  [ "$(cd "$dir" && ls | xargs)" = "$installed_files" ] ||
    fail "installed files: $(cd "$dir" && ls | xargs)"
  [ ! -e "$other_dir" ] || fail "also installed in $other_dir"
  cmp -s "$dir/LICENSE.txt" "$root/LICENSE" || fail "LICENSE.txt is not the project's licence"
  cmp -s "$dir/LICENSE-Berkeley-DB.txt" "$(cache_value "$build" QUILLMERE_DB_LICENSE)" ||
    fail "LICENSE-Berkeley-DB.txt is not the library's licence"
  cmp -s "$dir/libdb53.dll" "$(cache_value "$build" QUILLMERE_DB_DLL)" || fail "libdb53.dll differs from the build's"
  for f in Quillmere.exe quillmere-report.exe libdb53.dll; do
    objdump -f "$dir/$f" | grep -q "file format $pe\$" || fail "$f is not $pe"
  done
  for f in Quillmere.exe quillmere-report.exe; do
    ! objdump -h "$dir/$f" | grep -q '\.debug_' || fail "$f is not stripped"
  done

  step "$arch: the Start-menu shortcut"
  [ -f "$start_menu/Quillmere.lnk" ] || fail "no shortcut in $start_menu"
  strings -e l "$start_menu/Quillmere.lnk" | grep -qxF "$dir_win\\Quillmere.exe" ||
    strings "$start_menu/Quillmere.lnk" | grep -qxF "$dir_win\\Quillmere.exe" ||
    fail "the shortcut does not start $dir_win\\Quillmere.exe"

  step "$arch: the registry"
  read_registry
  expect_value "$view" "$uninstall_key" DisplayName Quillmere
  expect_value "$view" "$uninstall_key" DisplayVersion "$version"
  expect_value "$view" "$uninstall_key" Publisher "The Quillmere developers"
  expect_value "$view" "$uninstall_key" InstallLocation "$dir_win"
  expect_value "$view" "$uninstall_key" UninstallString "\"$dir_win\\Uninstall.exe\""
  expect_value "$view" "$uninstall_key" QuietUninstallString "\"$dir_win\\Uninstall.exe\" /S"
  ! reg_has_key "$other_view" "$uninstall_key" || fail "an uninstall entry in the $other_view-bit view too"
  local command="\"$dir_win\\Quillmere.exe\" \"%1\""
  expect_value 64 "$app_key\\shell\\open\\command" "" "$command"
  expect_value 64 "$app_key\\SupportedTypes" .db ""
  expect_value 64 "$progid_key\\shell\\open\\command" "" "$command"
  reg_has_value 64 "$ext_key\\OpenWithProgids" "$progid" || fail ".db does not list $progid"
  check_other_program_kept
}

check_other_program_kept() {
  if [ -n "$other_progid" ]; then
    expect_value 64 "$ext_key" "" "$other_progid"
    [ $other_listed -eq 0 ] || reg_has_value 64 "$ext_key\\OpenWithProgids" "$other_progid" ||
      fail "$other_progid left the .db \"Open with\" list"
  else
    ! reg_get 64 "$ext_key" >/dev/null || fail ".db got a default program: $(reg_get 64 "$ext_key")"
  fi
}

# Starts the installed program the way "Open with" does, the registered command with a
# fixture for %1, through the end-to-end scenarios (tests/e2e) in this prefix: its window must
# show the core's report of that file, and "Exit" end it with code 0.
check_opens_fixture() {
  step "$arch: \"Open with\" on a fixture"
  local command exe
  command=$(reg_get 64 "$progid_key\\shell\\open\\command")
  [[ $command =~ ^\"([^\"]+)\"\ \"%1\"$ ]] || fail "unexpected command: $command"
  exe=$(winepath -u "${BASH_REMATCH[1]}" 2>/dev/null)
  [ -f "$exe" ] || fail "the command's program $exe is not there"
  PYTHONDONTWRITEBYTECODE=1 timeout 300 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    "$root/tests/e2e" --scenarios argument --prefix "$WINEPREFIX" \
    --make-sample "$build/tests/support/make_sample.exe" --harness "$build/tests/support/report_harness.exe" \
    --reader "$build/tests/e2e/window_reader.exe" --loader "$loader" --viewer "$exe" | sed 's/^/   /' ||
    fail "the installed program did not report the fixture"
  settle
}

uninstall_silently() {
  step "$arch: silent uninstall"
  local command
  command=$(reg_get "$view" "$uninstall_key" QuietUninstallString) || fail "no QuietUninstallString"
  [[ $command =~ ^\"([^\"]+)\"\ /S$ ]] || fail "unexpected uninstall command: $command"
  # The uninstaller runs on from a copy in the temporary folder: wait for every process.
  w "${BASH_REMATCH[1]}" /S || fail "uninstaller exited with $?"
  settle
}

check_removed() {
  step "$arch: nothing left"
  read_registry
  local d
  for d in "$dir" "$other_dir"; do
    [ ! -e "$d" ] || fail "left behind: $d: $(ls -A "$d" | xargs)"
  done
  [ ! -e "$start_menu/Quillmere.lnk" ] || fail "the shortcut is left"
  local v
  for v in 32 64; do
    ! reg_has_key "$v" "$uninstall_key" || fail "uninstall entry left (view $v)"
    ! reg_has_key "$v" "$app_key" || fail "$app_key left (view $v)"
    ! reg_has_key "$v" "$progid_key" || fail "$progid_key left (view $v)"
    ! reg_has_value "$v" "$ext_key\\OpenWithProgids" "$progid" || fail ".db still lists $progid (view $v)"
  done
  if [ -z "$other_progid" ]; then
    ! reg_has_key 64 "$ext_key" || fail "an empty .db key is left"
  fi
  check_other_program_kept
}

check_zip() {
  step "$arch: the ZIP"
  local top=Quillmere-$version-$arch
  rm -rf "$work/zip" && mkdir "$work/zip"
  unzip -q "$zip" -d "$work/zip"
  [ "$(ls "$work/zip")" = "$top" ] || fail "ZIP top level: $(ls "$work/zip" | xargs)"
  [ "$(cd "$work/zip/$top" && ls | xargs)" = "${installed_files/ Uninstall.exe/}" ] ||
    fail "ZIP files: $(cd "$work/zip/$top" && ls | xargs)"
  local f
  for f in $(cd "$work/zip/$top" && ls); do
    cmp -s "$work/zip/$top/$f" "$dir/$f" || fail "$f in the ZIP differs from the installed one"
  done
}

# Each build on its own, while another program owns .db.
seeds=(full default)
for i in $(seq $#); do
  use_build "${!i}"
  seed_other_program "${seeds[$(((i - 1) % 2))]}"
  install_silently
  check_installed
  check_opens_fixture
  check_zip
  uninstall_silently
  check_removed
done

# With .db unknown before, and with both builds: the second replaces the first.
if [ $# -ge 2 ]; then
  seed_other_program none
  use_build "$2"
  first=$arch first_dir=$dir first_view=$view
  install_silently
  use_build "$1"
  step "$arch over $first"
  install_silently
  [ ! -e "$first_dir" ] || fail "the $first copy is left: $(ls -A "$first_dir" | xargs)"
  read_registry
  ! reg_has_key "$first_view" "$uninstall_key" || fail "the $first uninstall entry is left"
  check_installed
  check_opens_fixture
  uninstall_silently
  check_removed
fi

echo "installer: $# of $# builds passed in $((SECONDS - started)) s"
