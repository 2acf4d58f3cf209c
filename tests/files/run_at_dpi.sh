#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own whose system dpi is
# set to DPI before its wineserver starts (Wine reads it once per session).
#
#   run_at_dpi.sh PREFIX DPI PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
wine_run=$here/../wine/wine-run
prefix=$1
dpi=$2
shift 2
mkdir -p "$prefix"
"$wine_run" "$prefix" --setup >/dev/null
"$wine_run" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$wine_run" "$prefix" --teardown >/dev/null
status=0
FOLVANE_EXPECT_DPI=$dpi "$wine_run" "$prefix" "$@" || status=$?
"$wine_run" "$prefix" --teardown >/dev/null
exit $status
