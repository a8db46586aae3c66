#!/usr/bin/env bash
# Cross-compiles the platform layer and its Qt-free tests for 64-bit Windows with mingw-w64 and runs them under
# Wine: the Windows registry, version resources read through the Windows API, shell links through IShellLinkW.
# Then it holds quorvel-reg (the native build in $QUORVEL_BUILD, else build) against Wine's reg.exe in the same
# prefix (tests/tools/reg_conformance.py).
# Needs g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64, binutils-mingw-w64-i686 and wine (scripts/install-deps.sh
# --ci). Build folder: $QUORVEL_WINDOWS_BUILD, else build-windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUORVEL_WINDOWS_BUILD:-$root/build-windows}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEL_PLATFORM_ONLY=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target platform_tests
native=${QUORVEL_BUILD:-$root/build}
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j"$jobs" --target quorvel-reg

# A throwaway prefix and home: Wine links the prefix's desktop to $HOME, and the tests write shell links there.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "Creating the Wine prefix"
wine wineboot --init >/dev/null 2>&1
wineserver -w
echo "Running the platform tests under $(wine --version 2>/dev/null)"
status=0
if ! wine "$build/tests/platform/platform_tests.exe" --gtest_color=no 2>&1 | tr -d '\r'; then
    status=1
fi
echo "Holding quorvel-reg against Wine's reg.exe"
python3 "$root/tests/tools/reg_conformance.py" "$native/tools/quorvel-reg/quorvel-reg" || status=1
exit "$status"
