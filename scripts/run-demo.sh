#!/usr/bin/env bash
# Builds the program and runs it against the bundled demo server, with a registry hive of the demo's own
# (the user's own settings are never touched). Without a display it runs under Xvfb, saves a screenshot
# to build/demo-screenshot.png and ends the program again. The demo list is signed with minisign at each
# start, with a key pair the demo makes for itself in build/demo-home/keys; the program checks it.
#   scripts/run-demo.sh            QUORVEL_SERVER_URL set beforehand points it at another server instead
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvel-updater quorvel-reg quorvel-screenshot

state=$root/build/demo-home
hive=$state/registry.sqlite
mkdir -p "$state/config"
[ -f "$hive" ] || demo/setup-hive.sh "$hive" build >/dev/null
export QUORVEL_REGISTRY=$hive
export XDG_CONFIG_HOME=$state/config

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${QUORVEL_SERVER_URL:-}" ]; then
    # The demo list is signed with a key pair of the demo's own, kept beside its hive; the program gets
    # the public key and imports the list only with a good signature.
    QUORVEL_LIST_PUBLIC_KEY=$(demo/sign-list.sh "$state/keys")
    export QUORVEL_LIST_PUBLIC_KEY
    echo "Demo list signed; its public key: $QUORVEL_LIST_PUBLIC_KEY"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    demo/serve.sh "$port" >/dev/null 2>&1 &
    pids+=($!)
    export QUORVEL_SERVER_URL=http://127.0.0.1:$port/
    for _ in $(seq 50); do
        python3 -c "import urllib.request; urllib.request.urlopen('${QUORVEL_SERVER_URL}quorvelupdater/Quorvel.txt')" \
            2>/dev/null && break
        sleep 0.1
    done
fi
echo "Demo server: $QUORVEL_SERVER_URL   settings hive: $hive"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo 'Press "Check for updates" to see the family update itself.'
    build/src/app/quorvel-updater
    exit 0
fi

echo "No display: running under Xvfb and saving a screenshot."
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    build/src/app/quorvel-updater & app=$!
    build/tools/screenshot/quorvel-screenshot build/demo-screenshot.png 3000
    kill -TERM $app; wait $app'
echo "Screenshot: $root/build/demo-screenshot.png"
