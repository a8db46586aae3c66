#!/usr/bin/env bash
# The Windows program as a user sees it, under Wine on Xvfb, against the demo server:
#   - a fresh prefix (Windows 10) with the program's folder copied in and "Quorvel Hub" registered with
#     `wine reg add` at a version-resourced executable (version 1.0, the list offers 1.2);
#   - the demo list signed with a key of this run's own, the key, the server and the daily check in the
#     Wine registry;
#   - the program starts, checks on its own, imports the signed list and downloads the new tools' pictures;
#   - `wineboot --end-session` ends it, and its settings are read back with `wine reg query`.
#   scripts/windows-program-check.sh DEPLOYED_FOLDER [SCREENSHOT.png]
# Needs wine, xvfb, xdotool, minisign and the native build's quorvel-screenshot ($QUORVEL_BUILD, else build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
folder=$(cd "$1" && pwd)
native=${QUORVEL_BUILD:-$root/build}
shot=${2:-$(dirname "$folder")/windows-screenshot.png}

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
mkdir -p "$HOME"
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -f "$scratch/server.log" ] && { echo "The server's log:"; tail -n 30 "$scratch/server.log"; }
    exit 1
}

scripts/windows-prefix.sh
programDir="$WINEPREFIX/drive_c/Program Files/Quorvel Updater"
mkdir -p "$programDir" "$WINEPREFIX/drive_c/Quorvel/Hub"
cp -r "$folder/." "$programDir/"
cp demo/pe/hub.exe "$WINEPREFIX/drive_c/Quorvel/Hub/hub.exe"
wine reg add 'HKCU\Software\Quorvel\QuorvelHub' /v Path /t REG_SZ /d 'C:\Quorvel\Hub\hub.exe' /f >/dev/null

# The demo folder served as the family's server would, the list signed with this run's own key.
key=$(demo/sign-list.sh "$scratch/keys")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
demo/serve.sh "$port" >/dev/null 2>"$scratch/server.log" &
server=$!
settings='HKCU\Software\Quorvel\QuorvelUpdater\Settings'
wine reg add "$settings" /v ServerBaseUrl /t REG_SZ /d "http://127.0.0.1:$port/" /f >/dev/null
wine reg add "$settings" /v ListPublicKey /t REG_SZ /d "$key" /f >/dev/null
wine reg add "$settings" /v AutoCheck /t REG_DWORD /d 1 /f >/dev/null
wineserver -w

export SCRATCH=$scratch SHOT=$shot NATIVE=$native
xvfb-run -a -s "-screen 0 1280x900x24" bash -euo pipefail -c '
    log=$SCRATCH/server.log
    program="C:\\Program Files\\Quorvel Updater\\quorvel-updater.exe"
    served() { grep -c "\"GET $1" "$log" || true; }
    waitFor() { # what, seconds, condition...
        local what=$1 seconds=$2
        shift 2
        for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
        echo "FAILED: $what"; tail -n 30 "$log"; exit 1
    }
    quiet() { # until the server has answered nothing for two seconds
        local last= same=0 now
        while [ $same -lt 20 ]; do
            now=$(wc -l <"$log"); [ "$now" = "$last" ] && same=$((same + 1)) || { same=0; last=$now; }
            sleep 0.1
        done
    }
    window() { xdotool search --name "^Quorvel Updater$" 2>/dev/null | head -n 1; }
    processes() { pgrep -fc "[q]uorvel-updater\.exe" || true; } # the brackets keep this script out
    # Conditions for waitFor, asked again at each look.
    hasWindow() { [ -n "$(window)" ]; }
    wasServed() { [ "$(served "$1")" -ge 1 ]; }
    ended() { [ "$(processes)" -eq 0 ]; }

    wine "$program" >/dev/null 2>&1 &
    waitFor "the window appears" 60 hasWindow
    waitFor "the automatic check asks for the list" 60 wasServed "/quorvelupdater/Quorvel.txt "
    waitFor "the list'"'"'s signature is asked for" 30 wasServed /quorvelupdater/Quorvel.txt.minisig
    waitFor "the new tools'"'"' pictures are downloaded" 30 wasServed /pics/
    quiet
    echo "Checked: list, signature and $(served /pics/) picture(s) downloaded"
    "$NATIVE/tools/screenshot/quorvel-screenshot" "$SHOT" 300
    echo "Screenshot: $SHOT"

    # Logging off ends the program, which saves its settings on the way.
    wine wineboot --end-session >/dev/null 2>&1 || true
    waitFor "the session end ends the program" 60 ended
'
wineserver -w
saved=$(wine reg query 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' 2>/dev/null | tr -d '\r')
echo "$saved" | grep -q LastCheck || fail "the settings were not saved at the session's end: $saved"
echo "Settings saved at the session's end:"
echo "$saved" | grep -E 'LastCheck|ListTimestamp|AutoCheck'
