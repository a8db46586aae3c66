#!/usr/bin/env bash
# Makes the README's pictures under a private X server: the main window after "Check for updates" against
# the demo server, and the tray menu. Needs a build (scripts/run-demo.sh or scripts/test.sh) and the packages
# xvfb openbox trayer xdotool x11-utils x11-xserver-utils.
#   docs/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export QUORVEL_REGISTRY=$work/registry.sqlite XDG_CONFIG_HOME=$work/config
demo/setup-hive.sh "$QUORVEL_REGISTRY" "$build" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
demo/serve.sh "$port" >/dev/null 2>&1 &
pids+=($!)
export QUORVEL_SERVER_URL=http://127.0.0.1:$port/

display=:$((50 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x960x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1
xsetroot -solid '#4a6b8a' 2>/dev/null || true
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 64 --height 32 --SetDockType true \
    --transparent false --tint 0x2b2b2b >/dev/null 2>&1 &
pids+=($!)
sleep 1

shot() { "$build/tools/screenshot/quorvel-screenshot" "$@"; }
frame() { # WINDOW -> x,y,width,height of the window with its frame
    xwininfo -id "$1" -frame | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /Width:/{w=$2} /Height:/{h=$2} END{print x "," y "," w "," h}'
}

"$build/src/app/quorvel-updater" &
pids+=($!)
win=$(xdotool search --sync --onlyvisible --name '^Quorvel Updater$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + WIDTH / 4)) $((Y + HEIGHT - 45)) click 1
sleep 4
xdotool key Return # "Configuration successfully imported."
sleep 2
xdotool mousemove 5 5
sleep 1
shot docs/main-window.png 200 "$(frame "$win")"

# The tray icon sits in trayer's panel at the bottom right; a left click opens the tray menu.
xdotool mousemove $((1280 - 12)) $((960 - 16)) click 1
sleep 1
shot docs/tray-menu.png 200 "$((1280 - 260)),$((960 - 120)),260,120"
echo "Wrote docs/main-window.png and docs/tray-menu.png"
