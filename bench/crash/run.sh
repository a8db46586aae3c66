#!/usr/bin/env bash
# Settings that survive a crash. Two parts, each reporting how many kills left the hive whole:
#  1. crash_driver: KILLS (default 200) settings saves, each of a new generation of values, killed with
#     SIGKILL at a random moment from the start of the save to a little past its usual end.
#  2. the real program: PROGRAM_KILLS (default 30) runs on a prepared hive, each ended with SIGTERM (an
#     orderly quit that saves) followed by SIGKILL after a random delay of 0..$CRASH_PROGRAM_MAX_US
#     microseconds (default 4000); the hive must then equal, value for value, either the prepared one or the
#     one a clean run saves.
#   bench/crash/run.sh [KILLS] [PROGRAM_KILLS]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
kills=${1:-200}
programKills=${2:-30}
build=${CRASH_BUILD:-$root/build-crash}

cmake -S "$root/bench/crash" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target crash_driver quorvel-updater quorvel-reg >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_RUNTIME_DIR=$scratch/run
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

driver=$build/crash_driver
echo "== 1. crash_driver: $kills killed saves"
QUORVEL_REGISTRY=$scratch/driver.sqlite "$driver" run "$kills" "${CRASH_SEED:-1}"

echo "== 2. quorvel-updater: $programKills runs killed while quitting"
program=$build/quorvel/src/app/quorvel-updater
reg=$build/quorvel/tools/quorvel-reg/quorvel-reg
# Nothing listens there: a check for updates fails at once and changes nothing.
export QUORVEL_SERVER_URL=http://127.0.0.1:9/

# Two prepared hives whose module values differ; the entries are listed in reverse so that the program's
# save (in its own order) differs from the prepared values in every entry.
for gen in 0 1; do
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelUpdater]\r\n"Path"="/prepared/g%d"\r\n\r\n' $gen
        printf '[HKEY_CURRENT_USER\\Software\\Quorvel\\QuorvelUpdater\\Settings]\r\n"AppCount"=dword:0000000c\r\n'
        printf '"ExitingMode"=dword:%08x\r\n' $((gen + 1))
        i=0
        for name in "Quorvel Updater" Pictomorph Iconwright Glyphwright "Quorvel Forge" "Quorvel Keepsake" \
            "Quorvel Glance" "Quorvel Slab" "Quorvel Scribe" "Quorvel Easel" "Quorvel Scout" "Quorvel Hub"; do
            printf '"App%dName"="%s"\r\n"App%dDownloadPath"="/downloads/g%d/%d_setup.exe"\r\n' $i "$name" $i $gen $i
            printf '"App%dRegistryKey"="Software\\\\Quorvel\\\\G%d\\\\%d\\\\"\r\n' $i $gen $i
            printf '"App%dVersion"="%d.%d"\r\n"App%dVisible"=dword:%08x\r\n' $i $((gen + 1)) $i $i $(((gen + i) % 2))
            printf '"App%dSHA256"="%064d"\r\n' $i $((gen * 100 + i))
            i=$((i + 1))
        done
    } >"$scratch/g$gen.reg"
    QUORVEL_REGISTRY=$scratch/prepared$gen.sqlite "$reg" import "$scratch/g$gen.reg" >/dev/null
done

snapshot() { # hive -> text of the updater's keys, or why it cannot be read
    local check
    check=$(sqlite3 "$1" "PRAGMA integrity_check" 2>&1) || true
    if [ "$check" != ok ]; then
        echo "integrity_check: $check"
        return
    fi
    QUORVEL_REGISTRY=$1 "$reg" export 'HKCU\Software\Quorvel' "$scratch/export.reg" /y >/dev/null 2>&1 ||
        { echo "export failed"; return; }
    iconv -f UTF-16LE -t UTF-8 "$scratch/export.reg" | tr -d '\r'
}

# Clean runs first: what each prepared hive turns into, and how long the quit (with its save) takes.
quitUs=()
for gen in 0 1; do
    cp "$scratch/prepared$gen.sqlite" "$scratch/hive.sqlite"
    snapshot "$scratch/hive.sqlite" >"$scratch/old$gen.txt"
    QUORVEL_REGISTRY=$scratch/hive.sqlite "$program" >/dev/null 2>&1 &
    pid=$!
    sleep 2
    quitUs+=("$("$driver" end $pid)")
    wait $pid || { echo "the program failed on a clean quit"; exit 1; }
    snapshot "$scratch/hive.sqlite" >"$scratch/new$gen.txt"
    if cmp -s "$scratch/old$gen.txt" "$scratch/new$gen.txt"; then
        echo "the program's save does not change the prepared hive; the check could not tell them apart"
        exit 1
    fi
done
# The save comes first in the quit and lands 1-2 ms after SIGTERM on the development machine; Qt's teardown
# takes the rest. Kills spread over the whole quit would nearly all come after the save.
maxDelay=${CRASH_PROGRAM_MAX_US:-4000}
echo "clean quit (SIGTERM to exit, save and teardown): ${quitUs[0]} us and ${quitUs[1]} us;" \
    "SIGKILL 0..$maxDelay us after SIGTERM"

old=0 new=0 bad=0
for k in $(seq "$programKills"); do
    gen=$((k % 2))
    rm -f "$scratch"/hive.sqlite*
    cp "$scratch/prepared$gen.sqlite" "$scratch/hive.sqlite"
    QUORVEL_REGISTRY=$scratch/hive.sqlite "$program" >/dev/null 2>&1 &
    pid=$!
    sleep 1.5
    delay=$(( (RANDOM * 32768 + RANDOM) % (maxDelay + 1) ))
    "$driver" end $pid $delay
    wait $pid 2>/dev/null || true
    snapshot "$scratch/hive.sqlite" >"$scratch/after.txt"
    if cmp -s "$scratch/after.txt" "$scratch/old$gen.txt"; then
        old=$((old + 1))
    elif cmp -s "$scratch/after.txt" "$scratch/new$gen.txt"; then
        new=$((new + 1))
    else
        bad=$((bad + 1))
        echo "run $k (SIGKILL $delay us after SIGTERM): NOT WHOLE"
        diff "$scratch/new$gen.txt" "$scratch/after.txt" | head -10
    fi
done
echo "$programKills kills: prepared hive whole $old; program's save whole $new; neither $bad"
[ $bad -eq 0 ]
