#!/usr/bin/env bash
# Makes the Windows setup program from the deployed folder of the Windows build, with NSIS:
#   scripts/build-windows-setup.sh FOLDER VERSION [OUTPUT]
# VERSION is the programs' four-part file version (0.9.5.0); OUTPUT defaults to
# quorvel-updater-<version>-setup.exe beside FOLDER, where <version> leaves out trailing ".0" parts as the
# program shows versions. The setup's icon is the program's, quorvel-updater.ico of the Windows build: in
# $QUORVEL_SETUP_ICON, else in resources/ beside FOLDER (scripts/build-windows.sh deploys to
# build-windows/deploy, and the icon is build-windows/resources/quorvel-updater.ico). Needs nsis (makensis).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/build-windows-setup.sh FOLDER VERSION [OUTPUT]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$(cd "$1" && pwd)
version=$2
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-windows-setup.sh: VERSION is four numbers, as 0.9.5.0" >&2; exit 2; }
[ -f "$folder/quorvel-updater.exe" ] || { echo "build-windows-setup.sh: no quorvel-updater.exe in $folder" >&2; exit 2; }
icon=${QUORVEL_SETUP_ICON:-$(dirname "$folder")/resources/quorvel-updater.ico}
[ -f "$icon" ] || { echo "build-windows-setup.sh: no icon at $icon (set QUORVEL_SETUP_ICON)" >&2; exit 2; }
shown=$version
while [[ $shown == *.*.0 ]]; do shown=${shown%.0}; done
output=${3:-$(dirname "$folder")/quorvel-updater-$shown-setup.exe}
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the uninstaller removes: every file of the folder, then its folders, deepest first.
{
    echo '!macro QUORVEL_REMOVE_FILES'
    (cd "$folder" && find . -type f | sort) | while read -r f; do
        f=${f#./}
        echo "    Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        d=${d#./}
        echo "    RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
} >"$work/files.nsh"
makensis -V2 -WX -INPUTCHARSET UTF8 -DSOURCE_DIR="$folder" -DVERSION="$version" -DDISPLAY_VERSION="$shown" \
    -DFILE_LIST="$work/files.nsh" -DICON="$icon" -DOUTFILE="$output" \
    "$root/packaging/windows/quorvel-updater.nsi"
echo "$output"
