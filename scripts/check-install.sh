#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what was installed: the files, the desktop entry
# and metadata, and that the installed program works from there. It does not link libcurl (loaded by the
# first download): started against a copy of the demo server, with its daily check due, it must download
# and import the signed list and fetch the new modules' pictures, on the offscreen platform.
#   scripts/check-install.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quorvel-updater bin/quorvel-reg share/applications/quorvel-updater.desktop \
    share/icons/hicolor/scalable/apps/quorvel-updater.svg share/icons/hicolor/48x48/apps/quorvel-updater.png; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
desktop-file-validate "$prefix"/share/applications/*.desktop
appstreamcli validate --no-net "$prefix"/share/metainfo/*.xml

if readelf -d "$prefix/bin/quorvel-updater" | grep -E 'NEEDED.*(libcurl|libcrypto)'; then
    echo "the installed program links a library it should load on the first download"
    exit 1
fi

# The demo served from a copy, signed there with a key pair made for this check.
cp -r demo "$work/demo"
export QUORVEL_LIST_PUBLIC_KEY
QUORVEL_LIST_PUBLIC_KEY=$("$work/demo/sign-list.sh" "$work/keys")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$work/demo/serve.sh" "$port" >/dev/null 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
    sleep 0.1
done
: >"$work/server.log"

export QUORVEL_SERVER_URL=http://127.0.0.1:$port/ QUORVEL_REGISTRY=$work/registry.sqlite
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
reg=$prefix/bin/quorvel-reg
"$reg" add 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' /v AutoCheck /t REG_DWORD /d 1 /f >/dev/null
"$prefix/bin/quorvel-updater" &
app=$!
pids+=($app)
# The check is over when the pictures of the two modules the list adds have been fetched.
for _ in $(seq 300); do
    [ "$(grep -ac 'GET /pics/.*\.jpg' "$work/server.log")" -ge 2 ] && break
    sleep 0.1
done
sleep 1
kill -TERM "$app"
wait "$app" || { echo "the installed program did not end cleanly"; exit 1; }
count=$("$reg" query 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' /v AppCount | awk '/AppCount/ { print $3 }')
if [ "$((count))" -ne 14 ]; then
    echo "the installed program did not import the demo list (AppCount $count); the server saw:"
    cat "$work/server.log"
    exit 1
fi
[ -n "${VERBOSE:-}" ] && cat "$work/server.log"
echo "The installed program downloaded and imported the demo list and its pictures."
