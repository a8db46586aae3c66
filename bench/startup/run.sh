#!/usr/bin/env bash
# Start-up time, resident memory at rest and idle wake-ups of the program against a bare Qt main window of
# the same size (menu bar and status bar only), both on one private Xvfb server, in the same run.
#   [REST=3] [VERBOSE=1] [AUTOCHECK=1] [FIRST_START=1] [BEFORE=PROGRAM] bench/startup/run.sh [BUILD_DIR] [RUNS]
#   [IDLE_SECONDS]   (defaults: build-bench, 5, 30). Every start finds the settings its program saved at the
#   end of the unrecorded warm-up start, as a start at log-in does; FIRST_START=1 gives each start a new hive
#   instead. AUTOCHECK=1 starts the program with the daily update check switched on and its last check just
#   made, so that its timer is armed but nothing is due. BEFORE names another build of the program (an
#   earlier commit's), measured in the same run, alternating with the others.
# Needs Xvfb (package xvfb) and the Xlib headers (libx11-dev). Prints a table of medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-5}
idle=${3:-30}
rest=${REST:-3} # seconds between the window shown and the memory sample

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF > /dev/null
cmake --build "$build" -j2 --target quorvel-updater quorvel-reg > /dev/null
cmake -S "$root/bench/startup" -B "$build/startup-bench" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build/startup-bench" -j2 > /dev/null
program=$build/src/app/quorvel-updater
reg=$build/tools/quorvel-reg/quorvel-reg
bare=$build/startup-bench/bare_window
probe=$build/startup-bench/startup_probe

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

# A hive, configuration and runtime folder of the benchmark's own; no server address, so no network.
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=xcb
unset QUORVEL_SERVER_URL DBUS_SESSION_BUS_ADDRESS

# Voluntary plus involuntary context switches of each thread of a process, as "tid count" lines.
switches() {
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" '/ctxt_switches/ { s += $2 } END { print tid, s }' "$t/status" 2> /dev/null || true
    done
}
# Wake-ups between two samples: threads seen in both count their growth, threads born in between all of
# theirs, and a thread that ended in between (an idle pool thread expiring) counts once: it woke to end.
wakeups() {
    awk 'FNR == NR { before[$1] = $2; next }
         { seen[$1] = 1; total += $2 - ($1 in before ? before[$1] : 0) }
         END { for (t in before) if (!(t in seen)) total++; print total + 0 }' "$1" "$2"
}
threads() { # the thread names with their own switches, for finding who wakes
    for t in /proc/"$1"/task/*; do
        printf '%s=%s ' "$(cat "$t/comm")" "$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$t/status")"
    done
}
stop() { # SIGTERM, as a session end would; SIGKILL if it is still there after 2 s
    kill -TERM "$1" 2> /dev/null || return 0
    for _ in $(seq 40); do kill -0 "$1" 2> /dev/null || return 0; sleep 0.05; done
    kill -KILL "$1" 2> /dev/null || true
}

# measure NAME TITLE COMMAND... -> appends "ms rss_kib wakeups" to $work/NAME
measure() {
    local name=$1 title=$2
    shift 2
    local pid ms width height rss wake
    export QUORVEL_REGISTRY=$work/$name.sqlite # each program its own settings
    [ -n "${FIRST_START:-}" ] && rm -f "$QUORVEL_REGISTRY"*
    if [ -n "${AUTOCHECK:-}" ]; then
        local key='HKCU\Software\Quorvel\QuorvelUpdater\Settings'
        "$reg" add "$key" /v AutoCheck /t REG_DWORD /d 1 /f > /dev/null
        "$reg" add "$key" /v LastCheck /t REG_SZ /d "$(date +%s)" /f > /dev/null
    fi
    read -r pid ms width height < <(timeout 60 "$probe" "$title" "$@")
    [ -n "${pid:-}" ] || { echo "$name: no window titled \"$title\" appeared" >&2; exit 1; }
    sleep "$rest"
    rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
    switches "$pid" > "$work/switches.start"
    [ -n "${VERBOSE:-}" ] && echo "  $name threads at rest: $(threads "$pid")" >&2
    sleep "$idle"
    switches "$pid" > "$work/switches.end"
    wake=$(wakeups "$work/switches.start" "$work/switches.end")
    [ -n "${VERBOSE:-}" ] && echo "  $name threads after idle: $(threads "$pid")" >&2
    stop "$pid"
    echo "$ms $rss $wake" >> "$work/$name"
    echo "$width $height" > "$work/$name.size"
    printf '  %-8s %8.1f ms %8d KiB %6d wake-ups (window %dx%d)\n' "$name" "$ms" "$rss" \
        "$wake" "$width" "$height" >&2
}

# One unrecorded start each: warms the file cache and tells the program window's size for the bare one.
idle_saved=$idle
idle=0
measure program "Quorvel Updater" "$program"
size=$(cat "$work/program.size")
measure bare "Bare Qt window" "$bare" $size
names="program bare"
if [ -n "${BEFORE:-}" ]; then
    measure before "Quorvel Updater" "$BEFORE"
    names="program before bare"
fi
idle=$idle_saved
rm -f "$work/program" "$work/bare" "$work/before"

echo "runs: $runs, rest ${rest} s, idle ${idle} s, window ${size/ /x}" >&2
for _ in $(seq "$runs"); do
    measure program "Quorvel Updater" "$program"
    [ -n "${BEFORE:-}" ] && measure before "Quorvel Updater" "$BEFORE"
    measure bare "Bare Qt window" "$bare" $size
done

median() { # column of file
    awk -v c="$1" '{ print $c }' "$2" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '\n%-28s %12s %14s %18s\n' "median of $runs" "to map (ms)" "VmRSS (KiB)" "wake-ups in ${idle} s"
for name in $names; do
    printf '%-28s %12s %14s %18s\n' "$name" "$(median 1 "$work/$name")" "$(median 2 "$work/$name")" \
        "$(median 3 "$work/$name")"
done
for name in ${names% bare}; do
    for col in 1 2; do
        p=$(median "$col" "$work/$name")
        b=$(median "$col" "$work/bare")
        printf '%s ratio %s/bare: %s\n' "$([ "$col" = 1 ] && echo start-up || echo memory)" "$name" \
            "$(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.2f", p / b }')"
    done
done
