#!/usr/bin/env bash
# Makes the Windows icon (quorvel-updater.ico, beside this script) from the program icon the build rendered
# into the hicolor sizes, so that it is the same artwork: 16 to 64 pixels as bitmaps for every Windows
# version, 256 pixels as PNG. The setup program carries it; the executable's resource file can too.
#   resources/windows/make-icon.sh [BUILD_DIR]        (default build; after building quorvel_icon_pngs)
# With --check it only says whether the file is current. Needs icoutils.
set -euo pipefail
cd "$(dirname "$0")/../.."
check=false
if [ "${1:-}" = "--check" ]; then
    check=true
    shift
fi
hicolor=${1:-build}/resources/rendered/hicolor
icon=resources/windows/quorvel-updater.ico
made=$(mktemp)
trap 'rm -f "$made"' EXIT
png() { echo "$hicolor/${1}x$1/apps/quorvel-updater.png"; }
icotool -c -o "$made" "$(png 16)" "$(png 24)" "$(png 32)" "$(png 48)" "$(png 64)" -r "$(png 256)"
if $check; then
    cmp -s "$made" "$icon" || { echo "$icon is not made from the current artwork: run $0"; exit 1; }
else
    cp "$made" "$icon"
    chmod 644 "$icon"
fi
