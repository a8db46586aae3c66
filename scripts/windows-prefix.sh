#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready for the Windows program: created when new, and set to report
# Windows 10 (a fresh 64-bit prefix reports Windows 7, which Qt 6 does not support).
set -euo pipefail
: "${WINEPREFIX:?names the prefix}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix"
    wine wineboot --init >/dev/null 2>&1
fi
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
wineserver -w
