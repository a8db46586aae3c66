#!/usr/bin/env bash
# The Windows program as a user sees it, under Wine on Xvfb, against the demo server:
#   - a fresh prefix (Windows 10) with the program's folder copied in and "Quorvel Hub" registered with
#     `wine reg add` at a version-resourced executable (version 1.0, the list offers 1.2);
#   - the demo list signed with a key of this run's own, the key, the server and the daily check in the
#     Wine registry;
#   - the program starts, checks on its own, imports the signed list and downloads the new tools' pictures;
#   - Hub's installer is downloaded, checked and opened; the window closes to the tray and comes back;
#     controls are clicked where the program says they are (QUORVEL_TEST_WIDGET_GEOMETRY: a file it keeps
#     with each shown control's name and place), so the check holds whatever fonts make of the layout;
#   - `wineboot --end-session` asks, is answered "Exit", ends it, and its settings are read back with
#     `wine reg query`.
# A failing step leaves a picture of the screen beside the screenshot (…-failure.png).
#   scripts/windows-program-check.sh DEPLOYED_FOLDER [SCREENSHOT.png]
# Needs wine, xvfb, xdotool and the native build's quorvel-screenshot and quorvel-publish ($QUORVEL_BUILD, else
# build). To try it as other machines draw the program: QUORVEL_CHECK_DPI (the prefix's dots per inch, 96
# unless set) and QUORVEL_CHECK_FONTS ("Arial=DejaVu Serif;Tahoma=DejaVu Sans Condensed": Wine's replacements
# for the fonts the program asks for).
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
# A crash prints its backtrace (into the program's log) instead of waiting in a dialog for someone to close it.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
if [ -n "${QUORVEL_CHECK_DPI:-}" ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$QUORVEL_CHECK_DPI" /f >/dev/null
fi
IFS=';' read -ra replacements <<<"${QUORVEL_CHECK_FONTS:-}"
for replacement in "${replacements[@]}"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${replacement%%=*}" /t REG_SZ \
        /d "${replacement#*=}" /f >/dev/null
done
programDir="$WINEPREFIX/drive_c/Program Files/Quorvel Updater"
mkdir -p "$programDir" "$WINEPREFIX/drive_c/Quorvel/Hub"
cp -r "$folder/." "$programDir/"
cp demo/pe/hub.exe "$WINEPREFIX/drive_c/Quorvel/Hub/hub.exe"
wine reg add 'HKCU\Software\Quorvel\QuorvelHub' /v Path /t REG_SZ /d 'C:\Quorvel\Hub\hub.exe' /f >/dev/null

# The demo folder served as the family's server would, the list signed with this run's own key.
publish=$native/tools/quorvel-publish/quorvel-publish
mkdir -p "$scratch/keys"
"$publish" keygen --no-password --public "$scratch/keys/demo.pub" --secret "$scratch/keys/demo.key" >/dev/null
"$publish" sign --key "$scratch/keys/demo.key" --expires-in 1 demo/quorvelupdater/Quorvel.txt >/dev/null
key=$(tail -n 1 "$scratch/keys/demo.pub")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
demo/serve.sh "$port" >/dev/null 2>"$scratch/server.log" &
server=$!
settings='HKCU\Software\Quorvel\QuorvelUpdater\Settings'
wine reg add "$settings" /v ServerBaseUrl /t REG_SZ /d "http://127.0.0.1:$port/" /f >/dev/null
wine reg add "$settings" /v ListPublicKey /t REG_SZ /d "$key" /f >/dev/null
wine reg add "$settings" /v AutoCheck /t REG_DWORD /d 1 /f >/dev/null
wineserver -w

export SCRATCH=$scratch SHOT=$shot NATIVE=$native DEMO=$root/demo
export GEOMETRY=$scratch/geometry.txt QUORVEL_TEST_WIDGET_GEOMETRY=Z:$scratch/geometry.txt
xvfb-run -a -s "-screen 0 1280x900x24" bash -euo pipefail -c '
    log=$SCRATCH/server.log
    program="C:\\Program Files\\Quorvel Updater\\quorvel-updater.exe"
    served() { grep -c "\"GET $1" "$log" || true; }
    failed() { # what
        echo "FAILED: $1"
        "$NATIVE/tools/screenshot/quorvel-screenshot" "${SHOT%.png}-failure.png" 100 2>/dev/null &&
            echo "What the screen showed: ${SHOT%.png}-failure.png"
        tail -n 30 "$log"
        echo "Windows processes:"
        pgrep -a -f "^[A-Z]:.*[.]exe" || true
        echo "The program'"'"'s output:"
        tail -n 60 "$SCRATCH/program.log"
        exit 1
    }
    waitFor() { # what, seconds, condition...
        local what=$1 seconds=$2
        shift 2
        for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
        failed "$what"
    }
    quiet() { # until the server has answered nothing for two seconds
        local last= same=0 now
        while [ $same -lt 20 ]; do
            now=$(wc -l <"$log"); [ "$now" = "$last" ] && same=$((same + 1)) || { same=0; last=$now; }
            sleep 0.1
        done
    }
    # Shown windows by title. The program'"'"'s message boxes and menus carry its name too: the main window is
    # the largest.
    shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
    geometry() { xdotool getwindowgeometry --shell "$1"; }
    mainWindow() {
        local w area best= most=0
        for w in $(shown "Quorvel Updater"); do
            area=$(eval "$(geometry "$w")"; echo $((WIDTH * HEIGHT)))
            [ "$area" -gt "$most" ] && { best=$w; most=$area; }
        done
        echo "$best"
    }
    messageBoxes() { echo $(($(shown "Quorvel Updater" | wc -l) - 1)); }
    clickIn() { # window, x, y (from its top left corner), clicks
        # Raised first: Wine puts its own "Waiting for Program" over a dialog that takes longer than 5 s.
        xdotool windowraise "$1"
        eval "$(geometry "$1")"
        xdotool mousemove $((X + $2)) $((Y + $3)) click --repeat "${4:-1}" --delay 80 1
    }
    # The centre of a shown control, as the program reports it: window title, object name, and the name a
    # user reads (accessible name or button text) when the object name is not enough.
    controlAt() { # title, object name, [shown name]
        local title name text x y w h unit
        # Fields split at a separator that is not white space, so that an empty one (no text) stays.
        unit=$(printf "\037")
        [ -f "$GEOMETRY" ] || return 0
        tr "\t" "$unit" <"$GEOMETRY" | while IFS=$unit read -r title name text x y w h; do
            if [ "$title" = "$1" ] && [ "$name" = "$2" ] && { [ -z "${3:-}" ] || [ "$text" = "$3" ]; }; then
                echo "$((x + w / 2)) $((y + h / 2))"
                break
            fi
        done
    }
    hasControl() { [ -n "$(controlAt "$@")" ]; }
    clickOn() { # window, title, object name, [shown name]
        local window=$1
        shift
        waitFor "$* on the screen" 20 hasControl "$@"
        xdotool windowraise "$window"
        xdotool mousemove $(controlAt "$@") click 1
    }
    # The program as Wine runs it: its command line is the Windows one (this script'"'"'s own holds the name too).
    processes() { pgrep -fc "^C:.Program Files.Quorvel Updater.quorvel-updater[.]exe" || true; }
    # Conditions for waitFor, asked again at each look.
    hasWindow() { [ -n "$(mainWindow)" ]; }
    hasNoWindow() { [ -z "$(mainWindow)" ]; }
    hasDialog() { [ -n "$(shown "$1")" ]; }
    wasServed() { [ "$(served "$1")" -ge 1 ]; }
    ended() { [ "$(processes)" -eq 0 ]; }
    sameFile() { cmp -s "$1" "$2"; }

    wine "$program" >"$SCRATCH/program.log" 2>&1 &
    waitFor "the window appears" 60 hasWindow
    waitFor "the automatic check asks for the list" 60 wasServed "/quorvelupdater/Quorvel.txt "
    waitFor "the list'"'"'s signature is asked for" 30 wasServed /quorvelupdater/Quorvel.txt.minisig
    waitFor "the new tools'"'"' pictures are downloaded" 30 wasServed /pics/
    quiet
    echo "Checked: list, signature and $(served /pics/) picture(s) downloaded"
    "$NATIVE/tools/screenshot/quorvel-screenshot" "$SHOT" 300
    echo "Screenshot: $SHOT"

    # Quorvel Hub is out of date: a click, "Yes", a place to save its installer. The program downloads it,
    # checks its digest against the list and opens it; any complaint would be a message box.
    clickOn "$(mainWindow)" "Quorvel Updater" appbutton "Quorvel Hub"
    waitFor "the out-of-date question" 20 hasDialog Confirm
    xdotool key Return
    waitFor "the save dialog" 20 hasDialog "Saving downloaded file to disk..."
    xdotool key ctrl+a
    xdotool type --delay 20 "C:\\users\\Public\\hub_setup.exe"
    xdotool key Return
    saved="$WINEPREFIX/drive_c/users/Public/hub_setup.exe"
    waitFor "the installer is downloaded" 30 wasServed /setup/hub_setup.exe
    waitFor "the installer is saved whole" 30 sameFile "$DEMO/setup/hub_setup.exe" "$saved"
    quiet
    [ "$(messageBoxes)" -eq 0 ] && [ -z "$(shown Confirm)" ] || failed "a message after the installer'"'"'s download"
    echo "Checked: the installer downloaded, its digest checked, opened without complaint"

    # Closed, the window asks how; kept in the tray, it comes back at a double click on the tray icon.
    clickOn "$(mainWindow)" "Quorvel Updater" StatusBar1 # for the keyboard
    xdotool key alt+F4
    waitFor "the exit question" 20 hasDialog "Confirm exiting method ..."
    clickOn "$(shown "Confirm exiting method ...")" "Confirm exiting method ..." CloseRadioButton
    xdotool key alt+o
    waitFor "the window goes to the tray" 20 hasNoWindow
    [ "$(processes)" -ge 1 ] || failed "the program runs on in the tray"
    clickIn "$(shown "Wine System Tray")" 9 9 2
    waitFor "a double click on the tray icon brings the window back" 20 hasWindow
    echo "Checked: closed to the tray and back"

    # Logging off with the window shown asks the same question; "Exit" ends the program, which saves its
    # settings on the way, and the log-off goes on.
    wine wineboot --end-session >/dev/null 2>&1 &
    session=$!
    waitFor "the exit question at the session'"'"'s end" 20 hasDialog "Confirm exiting method ..."
    clickOn "$(shown "Confirm exiting method ...")" "Confirm exiting method ..." ExitRadioButton
    xdotool key alt+o
    waitFor "the session end ends the program" 60 ended
    wait "$session" || failed "the session end did not complete"
    ! grep -a "Unhandled" "$SCRATCH/program.log" || failed "the program crashed"
    echo "Checked: the session end ended the program"
'
wineserver -w
saved=$(wine reg query 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' 2>/dev/null | tr -d '\r')
echo "$saved" | grep -q LastCheck || fail "the settings were not saved at the session's end: $saved"
echo "Settings saved at the session's end:"
echo "$saved" | grep -E 'LastCheck|ListTimestamp|AutoCheck'
