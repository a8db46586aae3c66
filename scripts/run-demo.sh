#!/usr/bin/env bash
# Builds the program and runs it against the bundled demo server, with a registry hive and a cache of the
# demo's own (the user's own settings and cache are never touched). Without a display it runs under Xvfb,
# lets the program check the demo server on its own (its daily automatic check, made due), saves a
# screenshot of the result to build/demo-screenshot.png and ends the program again. The demo list is made
# from the demo's files and signed at each start with quorvel-publish, with a key pair the demo makes for
# itself in build/demo-home/keys; the program checks it.
#   scripts/run-demo.sh            QUORVEL_SERVER_URL set beforehand points it at another server instead
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvel-updater quorvel-reg quorvel-publish quorvel-screenshot

state=$root/build/demo-home
hive=$state/registry.sqlite
mkdir -p "$state/config" "$state/cache"
[ -f "$hive" ] || demo/setup-hive.sh "$hive" build >/dev/null
export QUORVEL_REGISTRY=$hive
export XDG_CONFIG_HOME=$state/config
# The kept list and unfinished downloads belong with the demo's settings, not in the user's own cache.
export XDG_CACHE_HOME=$state/cache

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

serverLog=$state/server.log
: >"$serverLog"
if [ -z "${QUORVEL_SERVER_URL:-}" ]; then
    # The demo list, made from the demo's installers and pictures (written only when they changed), is
    # signed with a key pair of the demo's own, kept beside its hive; the program gets the public key and
    # imports the list only with a good signature.
    publish=build/tools/quorvel-publish/quorvel-publish
    "$publish" make --from demo >/dev/null
    mkdir -p "$state/keys"
    chmod 700 "$state/keys"
    [ -f "$state/keys/demo.key" ] ||
        "$publish" keygen --no-password --public "$state/keys/demo.pub" --secret "$state/keys/demo.key" >/dev/null
    "$publish" sign --key "$state/keys/demo.key" --expires-in 30 demo/quorvelupdater/Quorvel.txt >/dev/null
    QUORVEL_LIST_PUBLIC_KEY=$(tail -n 1 "$state/keys/demo.pub")
    export QUORVEL_LIST_PUBLIC_KEY
    echo "Demo list signed; its public key: $QUORVEL_LIST_PUBLIC_KEY"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    demo/serve.sh "$port" >/dev/null 2>"$serverLog" &
    pids+=($!)
    export QUORVEL_SERVER_URL=http://127.0.0.1:$port/
    for _ in $(seq 50); do
        # Not the list itself: its request in the server's log tells that the program has begun its check.
        python3 -c "import urllib.request; urllib.request.urlopen('${QUORVEL_SERVER_URL}')" 2>/dev/null && break
        sleep 0.1
    done
fi
echo "Demo server: $QUORVEL_SERVER_URL   settings hive: $hive"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo 'Press "Check for updates" to see the family update itself.'
    build/src/app/quorvel-updater
    exit 0
fi

echo "No display: running under Xvfb; the program checks the demo server on its own, then a screenshot."
reg=build/tools/quorvel-reg/quorvel-reg
settings='HKCU\Software\Quorvel\QuorvelUpdater\Settings'
"$reg" add "$settings" /v AutoCheck /t REG_DWORD /d 1 /f >/dev/null
"$reg" delete "$settings" /v LastCheck /f >/dev/null 2>&1 || true # due now, whenever the demo ran before
export DEMO_SERVER_LOG=$serverLog
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    build/src/app/quorvel-updater & app=$!
    # The check has ended when the server has had nothing to answer for two seconds after the list.
    for _ in $(seq 300); do grep -q "GET /quorvelupdater/Quorvel.txt" "$DEMO_SERVER_LOG" && break; sleep 0.1; done
    last=; quiet=0
    while [ $quiet -lt 20 ]; do
        now=$(wc -l <"$DEMO_SERVER_LOG")
        if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; last=$now; fi
        sleep 0.1
    done
    build/tools/screenshot/quorvel-screenshot build/demo-screenshot.png 500
    kill -TERM $app; wait $app'
echo "Screenshot: $root/build/demo-screenshot.png"
