#!/usr/bin/env bash
# Makes a stand-in of the deployed Windows folder (standin.cpp) at a version, for trying the setup:
#   packaging/windows/standin/make-standin.sh OUTDIR VERSION       (VERSION: four numbers, 1.2.3.4)
# Needs g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=$1
version=$2
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-standin.sh: VERSION is four numbers" >&2; exit 2; }
mkdir -p "$out/platforms" "$out/styles"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s/@VERSION@/$version/g" -e "s/@COMMAS@/${version//./,}/g" "$here/standin.rc.in" >"$work/standin.rc"
x86_64-w64-mingw32-windres "$work/standin.rc" -O coff -o "$work/standin.res"
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -municode -mwindows -static -I"$root/src" \
    "$here/standin.cpp" "$root/src/platform/shortcuts_win32.cpp" "$root/src/platform/program_instance_win32.cpp" \
    "$work/standin.res" \
    -lole32 -luuid -o "$out/quorvel-updater.exe"
x86_64-w64-mingw32-strip "$out/quorvel-updater.exe"
cp "$out/quorvel-updater.exe" "$out/quorvel-reg.exe"
# The Qt and runtime libraries' places, so that the setup's handling of folders is tried too.
for name in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
    head -c 4096 /dev/urandom >"$out/$name"
done
