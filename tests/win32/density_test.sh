#!/usr/bin/env bash
# The window tests again in a Wine prefix of their own whose screen density is 144 pixels per
# inch (run under with_x_server.py).
set -euo pipefail
wine=$1 tests=$2 prefix=$3
export WINEPREFIX=$prefix
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
QUILLMERE_EXPECT_DPI=144 "$wine" "$tests" --gtest_filter='WindowTest.*'
