#!/usr/bin/env bash
# Runs installed programs against a copy of the demo server, as a user's first day would: the daily check is
# due, so the program must download and import the signed list and fetch the new modules' pictures on its
# own, on the offscreen platform, and save them when SIGTERM ends it. The installed quorvel-reg reads the
# result back. The installed quorvel-publish first makes the list from the demo's files (it must come out as
# the repository has it), signs it with a key of this run's own, and verifies the served demo as the program
# will see it.
#   scripts/check-demo.sh [--root DIR] BINDIR
# With --root the programs run in that root through chroot (BINDIR as seen inside it); the server runs here,
# on 127.0.0.1, which the root shares.
set -euo pipefail
cd "$(dirname "$0")/.."
root=
if [ "${1:-}" = "--root" ]; then
    root=$2
    shift 2
fi
bindir=$1
runner=()
[ -n "$root" ] && runner=(chroot "$root")

# The program's files and the demo copy live in the root (if any) under /tmp; the server stays out here.
host=$(mktemp -d -p "$root/tmp" quorvel-demo.XXXXXX)
inner=${host#"$root"}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work" "$host"
}
trap cleanup EXIT

cp -r demo "$host/demo"
mkdir -p "$host/keys" "$host/home"
publish=("${runner[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$inner/home" "$bindir/quorvel-publish")
"${publish[@]}" make --from "$inner/demo" >/dev/null
cmp -s "$host/demo/quorvelupdater/Quorvel.txt" demo/quorvelupdater/Quorvel.txt ||
    { echo "quorvel-publish make changes the demo's list: it does not match its files"; exit 1; }
"${publish[@]}" keygen --no-password --public "$inner/keys/demo.pub" --secret "$inner/keys/demo.key" >/dev/null
"${publish[@]}" sign --key "$inner/keys/demo.key" --expires-in 1 "$inner/demo/quorvelupdater/Quorvel.txt" >/dev/null
key=$(tail -n 1 "$host/keys/demo.pub")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$host/demo/serve.sh" "$port" >/dev/null 2>"$work/server.log" &
pids+=("$!")
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
    sleep 0.1
done
"${publish[@]}" verify --key "$inner/keys/demo.pub" "http://127.0.0.1:$port/" >"$work/verify.log" ||
    { echo "quorvel-publish verify found the served demo wrong:"; cat "$work/verify.log"; exit 1; }
: >"$work/server.log"

environment=(
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$inner/home" QUORVEL_LIST_PUBLIC_KEY="$key"
    QUORVEL_SERVER_URL="http://127.0.0.1:$port/" QUORVEL_REGISTRY="$inner/registry.sqlite"
    XDG_CONFIG_HOME="$inner/config" XDG_CACHE_HOME="$inner/cache" XDG_RUNTIME_DIR="$inner/runtime"
    QT_QPA_PLATFORM=offscreen
)
mkdir -p "$host/runtime"
chmod 700 "$host/runtime"
reg=("${runner[@]}" "${environment[@]}" "$bindir/quorvel-reg")
"${reg[@]}" add 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' /v AutoCheck /t REG_DWORD /d 1 /f >/dev/null
"${runner[@]}" "${environment[@]}" "$bindir/quorvel-updater" &
app=$!
pids+=("$app")
# The check is over when the pictures of the two modules the list adds have been fetched.
for _ in $(seq 300); do
    [ "$(grep -ac 'GET /pics/.*\.jpg' "$work/server.log")" -ge 2 ] && break
    sleep 0.1
done
sleep 1
kill -TERM "$app"
wait "$app" || { echo "the installed program did not end cleanly"; exit 1; }
count=$("${reg[@]}" query 'HKCU\Software\Quorvel\QuorvelUpdater\Settings' /v AppCount | awk '/AppCount/ { print $3 }')
if [ "$((count))" -ne 14 ]; then
    echo "the installed program did not import the demo list (AppCount $count); the server saw:"
    cat "$work/server.log"
    exit 1
fi
[ -n "${VERBOSE:-}" ] && cat "$work/server.log"
echo "The installed program downloaded and imported the demo list and its pictures."
