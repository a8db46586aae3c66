#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 and runs its tests under Wine, from a fresh Debian 12:
#   1. the libraries from Debian's sources (scripts/windows-deps.sh; cached, a no-op when warm);
#   2. the build machine's own artwork renderer, quorvel-reg and screenshot tool (the native build in
#      $QUORVEL_BUILD, else build);
#   3. the program and its tests for Windows (build folder $QUORVEL_WINDOWS_BUILD, else build-windows), and the
#      folder that runs as it is: <build folder>/deploy (quorvel-updater.exe, quorvel-reg.exe and their DLLs);
#   4. the tests under Wine in a throwaway prefix, then quorvel-reg held against Wine's reg.exe and
#      quorvel-publish run on the demo;
#   5. the setup program (scripts/build-windows-setup.sh), installed, upgraded over the running program and
#      removed under Wine (scripts/check-windows-setup.sh);
#   6. the program itself under Wine on Xvfb as a user would use it, to the session's end
#      (scripts/windows-program-check.sh; its screenshot is <build folder>/windows-screenshot.png).
# Every tool comes from Debian's packages and is installed when missing. Exits non-zero when a step fails.
# QUORVEL_WINDOWS_TESTS, a CTest regular expression, runs only the tests it matches.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${QUORVEL_BUILD:-$root/build}
build=${QUORVEL_WINDOWS_BUILD:-$root/build-windows}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
stage() { echo "== $* ($(date +%H:%M:%S))"; }

stage "Dependencies"
scripts/install-deps.sh --windows
QUORVEL_WINDOWS_PREFIX=$(scripts/windows-deps.sh | tail -n 1)
export QUORVEL_WINDOWS_PREFIX

stage "Build machine's tools"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$native" -j"$jobs" --target quorvel-render-artwork quorvel-reg quorvel-publish quorvel-screenshot

stage "Windows program and tests"
mkdir -p "$build"
# CMake keeps where it found each library: a build folder configured against other libraries (a rebuilt or
# updated cache) starts afresh, or it would go on compiling against the old ones.
foundQt=$(sed -n 's/^Qt6Core_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$foundQt" ] && [ "${foundQt#"$QUORVEL_WINDOWS_PREFIX"/}" = "$foundQt" ]; then
    echo "Configured against the libraries in ${foundQt%/lib/cmake/*} before: configuring afresh"
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WINDOWS_PREFIX="$QUORVEL_WINDOWS_PREFIX" \
    -DQUORVEL_HOST_RENDER_ARTWORK="$native/resources/quorvel-render-artwork" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
# gcc prints a flood of harmless "redeclared without dllimport" warnings for Qt's headers: the log keeps them.
if ! cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
    grep -E -B3 -A12 'error|Error' "$build/build.log" | head -n 150
    exit 1
fi
rm -rf "$build/deploy"
cmake --install "$build" --prefix "$build/deploy" --strip >/dev/null
# The libraries come unstripped (Debian's mingw-w64 runtime carries its debug information): a user needs none.
find "$build/deploy" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
echo "The program's folder: $build/deploy ($(du -sh "$build/deploy" | cut -f1))"

stage "Tests under Wine"
# A throwaway prefix and home: Wine links the prefix's desktop to $HOME, and the tests write shell links there.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
runner=
cleanup() {
    [ -n "$runner" ] && kill "$runner" 2>/dev/null
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
scripts/windows-prefix.sh
# A server and Wine's own services for the whole run, started here: ones that a test started would hold that
# test's output pipe open after the test ended, and CTest would wait for them.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
# The tests find Qt, the libraries and the compiler's runtime where they were built; Windows paths on drive Z:.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="Z:${QUORVEL_WINDOWS_PREFIX}/bin;Z:${runtime};Z:${pthread}"
export QUORVEL_TEST_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
# Wine connects no pipes to a Unix program started from a Windows one and reports no exit code: the tests
# start the build machine's test server and minisign through this runner on 127.0.0.1 instead, which runs
# those two programs only, for whoever knows this run's token.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
python3 tests/server/host_runner.py --token "$token" --allow "$(cached QUORVEL_TEST_PYTHON)" \
    --allow "$(cached QUORVEL_MINISIGN)" >"$scratch/runner-port" &
runner=$!
for _ in $(seq 100); do [ -s "$scratch/runner-port" ] && break; sleep 0.1; done
export QUORVEL_TEST_HOST_RUNNER="$(head -n 1 "$scratch/runner-port") $token"
status=0
log=$build/ctest-output.txt
# The tests left out under Wine, by name, each with its reason in tests/windows-excluded.txt.
excluded=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' tests/windows-excluded.txt | paste -sd'|')
echo "Left out under Wine (tests/windows-excluded.txt says why): $excluded"
# One at a time: every test process shares the prefix's registry.
ctest --test-dir "$build" --output-on-failure -j1 ${excluded:+-E "$excluded"} \
    ${QUORVEL_WINDOWS_TESTS:+-R "$QUORVEL_WINDOWS_TESTS"} 2>&1 | tr -d '\r' | tee "$log" ||
    status=1
if grep -q '(Skipped)' "$log"; then
    echo "Skipped tests (each names what it is missing):"
    grep '(Skipped)' "$log"
    status=1
fi

stage "quorvel-reg against Wine's reg.exe"
python3 "$root/tests/tools/reg_conformance.py" "$native/tools/quorvel-reg/quorvel-reg" || status=1

stage "quorvel-publish under Wine: the demo's list made byte for byte, signed, verified"
scripts/windows-publish-check.sh "$build/deploy/quorvel-publish.exe" || status=1

stage "The setup program: installed, upgraded over the running program, removed"
version=$(sed -n 's/^project(QuorvelUpdater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
setup=$(scripts/build-windows-setup.sh "$build/deploy" "$version" | tail -n 1)
# The upgrade is held against a setup of the same folder that calls itself older.
older=$(scripts/build-windows-setup.sh "$build/deploy" 0.0.0.1 "$build/older-setup.exe" | tail -n 1)
echo "The setup: $setup ($(du -h "$setup" | cut -f1))"
xvfb-run -a -s "-screen 0 1280x900x24" scripts/check-windows-setup.sh "$setup" "$older" || status=1

stage "The program as a user sees it: check, installer, tray, session end"
QUORVEL_BUILD=$native scripts/windows-program-check.sh "$build/deploy" || status=1
exit "$status"
