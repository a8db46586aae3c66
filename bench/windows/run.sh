#!/usr/bin/env bash
# The Windows program's start-up time and memory at rest under Wine, against a bare Qt main window built the
# same way (mingw-w64, the same Qt DLLs, started from the same folder), both on one private Xvfb server, in
# the same run; and the size of the deployed folder.
#   [REST=3] bench/windows/run.sh [WINDOWS_BUILD] [RUNS]     (defaults: build-windows, 5)
# Needs a finished scripts/build-windows.sh (its deploy folder) and the native start-up probe, which this
# builds (bench/startup). Prints a table of medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows}
runs=${2:-5}
rest=${REST:-3}
native=${QUORVEL_BUILD:-$root/build}

[ -d "$build/deploy" ] || { echo "No $build/deploy: run scripts/build-windows.sh first" >&2; exit 1; }
prefix=${QUORVEL_WINDOWS_PREFIX:-$("$root/scripts/windows-deps.sh" | tail -n 1)}
cmake -S "$root/bench/startup" -B "$native/startup-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native/startup-bench" -j2 --target startup_probe >/dev/null
cmake -S "$root/bench/startup" -B "$build/startup-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DQUORVEL_WINDOWS_PREFIX="$prefix" >/dev/null
cmake --build "$build/startup-bench" --target bare_window >/dev/null
probe=$native/startup-bench/startup_probe

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$HOME"
"$root/scripts/windows-prefix.sh" >/dev/null
# Both programs in one folder: the same DLLs for both.
folder=$work/folder
cp -r "$build/deploy" "$folder"
cp "$build/startup-bench/bare_window.exe" "$folder/"
echo "deployed folder: $(du -sb "$build/deploy" | cut -f1) bytes ($(du -sh "$build/deploy" | cut -f1)), $(find "$build/deploy" -type f | wc -l) files"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
# Wine's own processes (wineserver, services, explorer) are up before the first measured start, and stay up
# between starts as on a running desktop: a server left to itself ends a few seconds after the last program,
# and the next start would then pay for booting the whole Wine session again.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 || true

# Ends the program's whole Wine process; the server stays for the next start, as on a running desktop.
stop() {
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 40); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
    kill -KILL "$1" 2>/dev/null || true
}

measure() { # name title exe [args...] -> appends "ms rss_kib" to $work/name
    local name=$1 title=$2 exe=$3
    shift 3
    local pid ms width height rss
    read -r pid ms width height < <(timeout 120 "$probe" "$title" wine "$folder/$exe" "$@")
    [ -n "${pid:-}" ] || { echo "$name: no window titled \"$title\" appeared" >&2; exit 1; }
    sleep "$rest"
    rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
    stop "$pid"
    echo "$ms $rss" >>"$work/$name"
    echo "$width $height" >"$work/$name.size"
    printf '  %-8s %8.1f ms %8d KiB (window %dx%d)\n' "$name" "$ms" "$rss" "$width" "$height" >&2
}

# An unrecorded start each: warms the caches and tells the program window's size for the bare one.
measure program "Quorvel Updater" quorvel-updater.exe
size=$(cat "$work/program.size")
measure bare "Bare Qt window" bare_window.exe $size
rm -f "$work/program" "$work/bare"
for _ in $(seq "$runs"); do
    measure program "Quorvel Updater" quorvel-updater.exe
    measure bare "Bare Qt window" bare_window.exe $size
done

median() { # column of file
    awk -v c="$1" '{ print $c }' "$2" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '\n%-20s %12s %14s\n' "median of $runs" "to map (ms)" "VmRSS (KiB)"
for name in program bare; do
    printf '%-20s %12s %14s\n' "$name" "$(median 1 "$work/$name")" "$(median 2 "$work/$name")"
done
for col in 1 2; do
    printf '%s ratio program/bare: %s\n' "$([ "$col" = 1 ] && echo start-up || echo memory)" \
        "$(awk -v p="$(median "$col" "$work/program")" -v b="$(median "$col" "$work/bare")" \
            'BEGIN { printf "%.2f", p / b }')"
done
